// The two listeners of the substitute service and what sits in front of the
// handlers: CORS, the log of received requests and the fault switches.
//
//   http://127.0.0.1:PORT/             overview page (loopback only)
//   http://127.0.0.1:PORT/api/v1/...   the service API (api.ts)
//   http://127.0.0.1:PORT/__control/.. control API for tests (control.ts, loopback only)
//   https://127.0.0.1:AUTH_PORT/auth/v1/...  hosted-auth stand-in (hostedAuth.ts)
//
// Both listeners bind 127.0.0.1 only.

import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import { createServer as createHttpsServer } from "node:https";
import type { AddressInfo } from "node:net";
import { handleApi, type ApiContext } from "./api.js";
import { handleControl, type ControlContext } from "./control.js";
import { FaultTable, ReceivedLog, ReplyTable, replaceReplyBody, routePath, type FaultRule } from "./faults.js";
import { HostedAuth } from "./hostedAuth.js";
import { applyCors, errorName, headerObject, isLocalControlRequest, readBody, sendFailure, sendJson, type ReadBody } from "./http.js";
import { OVERVIEW_PAGE } from "./page.js";
import { Store } from "./store.js";
import type { Certificate } from "./tls.js";

export interface ServiceOptions {
  port: number;
  /** null for an in-memory database. */
  dataDir: string | null;
  /** Port of the hosted-auth stand-in; undefined leaves it off. */
  authPort?: number;
  /** Certificate for the hosted-auth listener; required with authPort. */
  certificate?: Certificate;
  /** Writes one line per request to standard output (method, path, status, time); never bodies or headers. */
  accessLog?: boolean;
}

export interface RunningService {
  url: string;
  authUrl?: string;
  store: Store;
  close(): Promise<void>;
}

const HOST = "127.0.0.1";

function listen(server: Server, port: number): Promise<number> {
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, HOST, () => resolve((server.address() as AddressInfo).port));
  });
}

/** One access-log line per API or hosted-auth request, once its reply is sent or its socket is gone. */
function logAccess(server: string, req: IncomingMessage, res: ServerResponse): void {
  const started = Date.now();
  const path = (req.url ?? "/").split("?")[0];
  let done = false;
  const line = (status: string) => {
    if (done) return;
    done = true;
    console.log(`${new Date().toISOString()} ${server} ${req.method} ${path} ${status} ${Date.now() - started}ms`);
  };
  res.once("finish", () => line(String(res.statusCode)));
  res.once("close", () => line("dropped"));
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** Logs the request, then applies a pending fault. Returns true when the reply is already settled. */
async function logAndFault(
  faults: FaultTable,
  log: ReceivedLog,
  server: "api" | "auth",
  req: IncomingMessage,
  res: ServerResponse,
  body: ReadBody,
): Promise<boolean> {
  const method = req.method ?? "GET";
  const path = req.url ?? "/";
  const rule = faults.take(method, path);
  const parsed = body.json !== undefined ? body.json : body.raw.length > 0 ? body.raw.toString("utf8") : null;
  if (method !== "OPTIONS" && routePath(path) !== "/health") {
    log.add({ server, method, path, headers: headerObject(req), body: parsed, ...(rule ? { fault: rule.mode } : {}) });
  }
  if (!rule) return false;
  return applyFault(rule, req, res);
}

/**
 * Lets the handler run and store the request, then keeps its reply from the
 * client: the connection is destroyed in place of the reply ("stored-drop"),
 * or the reply is sent only after `delayMs` ("stored-delay"). Every reply of
 * the handlers ends in one `res.end` call, which is where this steps in.
 */
function interceptReply(rule: FaultRule, req: IncomingMessage, res: ServerResponse): void {
  const end = res.end.bind(res) as (...args: unknown[]) => ServerResponse;
  res.end = ((...args: unknown[]) => {
    if (rule.mode === "stored-drop") {
      req.socket.destroy();
    } else {
      setTimeout(() => {
        if (!req.socket.destroyed) end(...args);
      }, rule.delayMs);
    }
    return res;
  }) as ServerResponse["end"];
}

async function applyFault(rule: FaultRule, req: IncomingMessage, res: ServerResponse): Promise<boolean> {
  switch (rule.mode) {
    case "stored-drop":
    case "stored-delay":
      interceptReply(rule, req, res);
      return false;
    case "delay":
      await sleep(rule.delayMs);
      return false;
    case "drop":
      // No reply at all: the client sees a reset connection (after
      // `delayMs`, a slow link that gives up; nothing is stored).
      if (rule.delayMs > 0) await sleep(rule.delayMs);
      req.socket.destroy();
      return true;
    case "error":
      sendJson(res, rule.status, rule.body ?? {
        success: false,
        message: `Injected failure: ${rule.status} ${errorName(rule.status)}`,
        error: errorName(rule.status),
      });
      return true;
    case "empty":
      res.statusCode = rule.status;
      res.setHeader("Content-Length", 0);
      res.end();
      return true;
    case "not-json": {
      const html = "<!doctype html><html><body><h1>Bad gateway</h1><p>The upstream answered with a page.</p></body></html>";
      res.statusCode = rule.status;
      res.setHeader("Content-Type", "text/html; charset=utf-8");
      res.end(html);
      return true;
    }
  }
}

export async function startService(options: ServiceOptions): Promise<RunningService> {
  const store = new Store(options.dataDir);
  const hostedAuth = new HostedAuth();
  const faults = new FaultTable();
  const log = new ReceivedLog();
  const replies = new ReplyTable();
  const apiCtx: ApiContext = { store, hostedAuth, now: () => new Date().toISOString() };
  const controlCtx: ControlContext = {
    store,
    hostedAuth,
    faults,
    replies,
    log,
    authUrl: undefined,
    certificatePem: options.certificate?.certPem,
  };

  const api = createServer((req, res) => {
    void (async () => {
      const url = new URL(req.url ?? "/", `http://${HOST}`);
      if (options.accessLog && url.pathname.startsWith("/api/")) logAccess("api", req, res);
      const allowed = applyCors(req, res);
      if (req.method === "OPTIONS") {
        res.statusCode = allowed ? 204 : 403;
        res.end();
        return;
      }
      const body = await readBody(req);
      if (url.pathname.startsWith("/__control/") || url.pathname === "/" || url.pathname === "/index.html") {
        if (!isLocalControlRequest(req)) return sendFailure(res, 403, "Only available to local tools on the loopback interface.");
        if (url.pathname.startsWith("/__control/")) return handleControl(controlCtx, req, res, url, body);
        res.setHeader("Content-Type", "text/html; charset=utf-8");
        res.setHeader("Cache-Control", "no-store");
        res.end(OVERVIEW_PAGE);
        return;
      }
      if (await logAndFault(faults, log, "api", req, res, body)) return;
      const replacement = replies.take(req.method ?? "GET", req.url ?? "/");
      if (replacement) replaceReplyBody(res, replacement);
      if (url.pathname === "/api/v1" || url.pathname.startsWith("/api/v1/")) {
        return handleApi(apiCtx, req, res, url, url.pathname.slice("/api/v1".length), {
          json: body.json,
          invalidJson: body.invalidJson,
          tooLarge: body.tooLarge,
          empty: body.raw.length === 0,
        });
      }
      sendFailure(res, 404, `Nothing at ${url.pathname}; the API lives under /api/v1.`);
    })().catch((err) => {
      console.error("[devservice] request failed:", err);
      if (!res.headersSent) sendFailure(res, 500, "Internal error in the substitute service.");
      else res.destroy();
    });
  });

  const port = await listen(api, options.port);
  const url = `http://${HOST}:${port}`;

  let auth: Server | undefined;
  let authUrl: string | undefined;
  if (options.authPort !== undefined) {
    if (!options.certificate) throw new Error("the hosted-auth listener needs a certificate");
    auth = createHttpsServer({ key: options.certificate.keyPem, cert: options.certificate.certPem }, (req, res) => {
      void (async () => {
        const reqUrl = new URL(req.url ?? "/", `https://${HOST}`);
        if (options.accessLog) logAccess("auth", req, res);
        applyCors(req, res, true);
        if (req.method === "OPTIONS") {
          res.statusCode = 204;
          res.end();
          return;
        }
        const body = await readBody(req);
        if (await logAndFault(faults, log, "auth", req, res, body)) return;
        const replacement = replies.take(req.method ?? "GET", req.url ?? "/");
        if (replacement) replaceReplyBody(res, replacement);
        if (reqUrl.pathname.startsWith("/auth/v1/")) return hostedAuth.handle(req, res, reqUrl, body.json);
        sendJson(res, 404, { code: "not_found", error_code: "not_found", msg: `Nothing at ${reqUrl.pathname}` });
      })().catch((err) => {
        console.error("[devservice] hosted-auth request failed:", err);
        if (!res.headersSent) sendJson(res, 500, { msg: "internal error" });
        else res.destroy();
      });
    }) as unknown as Server;
    const authPort = await listen(auth, options.authPort);
    authUrl = `https://${HOST}:${authPort}`;
    hostedAuth.baseUrl = authUrl;
    controlCtx.authUrl = authUrl;
  }

  return {
    url,
    authUrl,
    store,
    close: async () => {
      const closeServer = (s: Server) => new Promise<void>((resolve) => {
        s.close(() => resolve());
        s.closeAllConnections();
      });
      await closeServer(api);
      if (auth) await closeServer(auth);
      store.close();
    },
  };
}
