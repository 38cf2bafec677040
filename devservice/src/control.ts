// Control API for tests and the overview page, under /__control (the tracker
// never calls it; the listener refuses it off loopback). Replies use the
// same envelope as the API.
//
//   POST   /__control/fail       { route, mode, count?, status?, delayMs?, body? }
//   GET    /__control/fail       pending switches
//   DELETE /__control/fail       remove every switch
//   POST   /__control/reply      { route, body, status?, count? }  replace the reply body
//   GET    /__control/reply      pending replacements
//   DELETE /__control/reply      remove every replacement
//   GET    /__control/received   [?since=SEQ]  requests in arrival order
//   DELETE /__control/received   forget them
//   POST   /__control/reset      seed data back, switches and log cleared, identity default
//   POST   /__control/identity   { email, fullName, error?, errorDescription? }
//   GET    /__control/identity
//   GET    /__control/auth       { url, certificatePem } of the hosted-auth stand-in
//   GET    /__control/state      what the overview page shows
//   GET    /__control/screenshots/ID   the stored JPEG

import type { IncomingMessage, ServerResponse } from "node:http";
import { FAULT_MODES, type FaultMode, type FaultTable, type ReceivedLog, type ReplyTable } from "./faults.js";
import { DEFAULT_IDENTITY, type HostedAuth } from "./hostedAuth.js";
import { sendFailure, sendOk, type ReadBody } from "./http.js";
import type { Store } from "./store.js";

export interface ControlContext {
  store: Store;
  hostedAuth: HostedAuth;
  faults: FaultTable;
  replies: ReplyTable;
  log: ReceivedLog;
  authUrl: string | undefined;
  certificatePem: string | undefined;
}

function objectBody(body: ReadBody): Record<string, unknown> | undefined {
  return body.json && typeof body.json === "object" && !Array.isArray(body.json) ? (body.json as Record<string, unknown>) : undefined;
}

export function handleControl(ctx: ControlContext, req: IncomingMessage, res: ServerResponse, url: URL, body: ReadBody): void {
  const path = url.pathname.slice("/__control".length);
  const method = req.method ?? "GET";
  const key = `${method} ${path}`;

  if (key === "POST /fail") {
    const fields = objectBody(body);
    if (!fields) return sendFailure(res, 400, "Send a JSON object { route, mode, count?, status?, delayMs?, body? }.");
    const { route, mode, count, status, delayMs } = fields;
    if (typeof route !== "string") return sendFailure(res, 400, "route is required, for example \"POST /time/start\".");
    if (typeof mode !== "string" || !FAULT_MODES.includes(mode as FaultMode)) {
      return sendFailure(res, 400, `mode must be one of ${FAULT_MODES.join(", ")}.`);
    }
    if (count !== undefined && (!Number.isInteger(count) || (count as number) < 1)) return sendFailure(res, 400, "count must be a whole number of at least 1.");
    if (status !== undefined && (!Number.isInteger(status) || (status as number) < 200 || (status as number) > 599)) {
      return sendFailure(res, 400, "status must be an HTTP status from 200 to 599.");
    }
    if (delayMs !== undefined && (typeof delayMs !== "number" || delayMs < 0 || delayMs > 600_000)) {
      return sendFailure(res, 400, "delayMs must be a number of milliseconds up to 600000.");
    }
    if ((mode === "delay" || mode === "stored-delay") && delayMs === undefined) return sendFailure(res, 400, `mode ${mode} needs delayMs.`);
    try {
      const rule = ctx.faults.add(route, {
        mode: mode as FaultMode,
        count: count as number | undefined,
        status: status as number | undefined,
        delayMs: delayMs as number | undefined,
        body: fields.body,
      });
      return sendOk(res, rule, "Fault switch set");
    } catch (err) {
      return sendFailure(res, 400, (err as Error).message);
    }
  }
  if (key === "GET /fail") return sendOk(res, ctx.faults.pending(), "Pending fault switches");
  if (key === "DELETE /fail") {
    ctx.faults.clear();
    return sendOk(res, null, "Fault switches cleared");
  }
  if (path === "/reply") return handleReplyControl(ctx, method, res, body);
  if (key === "GET /received") {
    const since = Number(url.searchParams.get("since") ?? "0");
    return sendOk(res, ctx.log.list(Number.isFinite(since) ? since : 0), "Received requests");
  }
  if (key === "DELETE /received") {
    ctx.log.clear();
    return sendOk(res, null, "Received requests cleared");
  }
  if (key === "POST /reset") {
    ctx.store.reset();
    ctx.faults.clear();
    ctx.replies.clear();
    ctx.log.clear();
    ctx.hostedAuth.reset();
    return sendOk(res, null, "Reset to the seed");
  }
  if (key === "POST /identity") {
    const fields = objectBody(body);
    const email = fields?.email;
    if (typeof email !== "string" || !/^[^@\s]+@[^@\s]+$/.test(email)) return sendFailure(res, 400, "email must be an e-mail address.");
    const fullName = typeof fields?.fullName === "string" ? fields.fullName : email.split("@")[0]!;
    const error = typeof fields?.error === "string" ? fields.error : undefined;
    const errorDescription = typeof fields?.errorDescription === "string" ? fields.errorDescription : undefined;
    ctx.hostedAuth.setIdentity({ email, fullName, error, errorDescription });
    return sendOk(res, ctx.hostedAuth.getIdentity(), "Google identity set");
  }
  if (key === "GET /identity") return sendOk(res, ctx.hostedAuth.getIdentity(), `Default is ${DEFAULT_IDENTITY.email}`);
  if (key === "GET /auth") {
    if (!ctx.authUrl) return sendFailure(res, 404, "The hosted-auth stand-in is off; start with --auth-port.");
    return sendOk(res, { url: ctx.authUrl, certificatePem: ctx.certificatePem }, "Hosted-auth stand-in");
  }
  if (key === "GET /state") {
    res.setHeader("Cache-Control", "no-store");
    return sendOk(res, ctx.store.overview(new Date().toISOString()), "Overview");
  }
  const shot = /^\/screenshots\/([0-9a-f-]{36})$/.exec(path);
  if (method === "GET" && shot) {
    const image = ctx.store.screenshotImage(shot[1]!);
    if (!image) return sendFailure(res, 404, "No such screenshot.");
    res.setHeader("Content-Type", "image/jpeg");
    res.setHeader("Content-Length", image.length);
    res.setHeader("Cache-Control", "max-age=3600");
    res.end(image);
    return;
  }
  sendFailure(res, 404, `No control route ${key}.`);
}

/** The reply-replacement switch: set one, list the pending ones, remove them all. */
function handleReplyControl(ctx: ControlContext, method: string, res: ServerResponse, body: ReadBody): void {
  if (method === "GET") return sendOk(res, ctx.replies.pending(), "Pending reply replacements");
  if (method === "DELETE") {
    ctx.replies.clear();
    return sendOk(res, null, "Reply replacements cleared");
  }
  if (method !== "POST") return sendFailure(res, 404, `No control route ${method} /reply.`);
  const fields = objectBody(body);
  if (!fields || typeof fields.route !== "string" || !("body" in fields)) {
    return sendFailure(res, 400, "Send a JSON object { route, body, status?, count? }; body may be any JSON value, null included.");
  }
  const { route, status, count } = fields;
  if (count !== undefined && (!Number.isInteger(count) || (count as number) < 1)) return sendFailure(res, 400, "count must be a whole number of at least 1.");
  if (status !== undefined && (!Number.isInteger(status) || (status as number) < 200 || (status as number) > 599)) {
    return sendFailure(res, 400, "status must be an HTTP status from 200 to 599.");
  }
  try {
    const rule = ctx.replies.add(route as string, { body: fields.body, status: status as number | undefined, count: count as number | undefined });
    return sendOk(res, rule, "Reply replacement set");
  } catch (err) {
    return sendFailure(res, 400, (err as Error).message);
  }
}
