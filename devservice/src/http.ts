// HTTP plumbing shared by the API, the control routes and the hosted-auth
// stand-in: reading bodies, writing the service envelope, CORS and the
// loopback test.
//
// Every reply of the API goes through `sendEnvelope`, so the envelope fields
// (`success`, `data`, `message`, `error`, `details`) are shaped in one place.

import type { IncomingMessage, ServerResponse } from "node:http";

/** Largest request body accepted; a screenshot of a 4K desktop is about 3 MB of base64. */
export const MAX_BODY_BYTES = 32 * 1024 * 1024;

/** A failure that a handler raises; the router turns it into an envelope reply. */
export class HttpError extends Error {
  constructor(
    readonly status: number,
    message: string,
    readonly details?: Record<string, unknown>,
  ) {
    super(message);
  }
}

/** The request body as received: raw text plus its JSON reading when it is JSON. */
export interface ReadBody {
  raw: Buffer;
  /** Parsed JSON, or undefined when the body is empty or not JSON. */
  json: unknown;
  /** True when the body is non-empty and does not parse as JSON. */
  invalidJson: boolean;
  tooLarge: boolean;
}

export function readBody(req: IncomingMessage): Promise<ReadBody> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    let tooLarge = false;
    req.on("data", (chunk: Buffer) => {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) tooLarge = true;
      else chunks.push(chunk);
    });
    req.on("error", reject);
    req.on("end", () => {
      const raw = Buffer.concat(chunks);
      let json: unknown;
      let invalidJson = false;
      if (!tooLarge && raw.length > 0) {
        try {
          json = JSON.parse(raw.toString("utf8"));
        } catch {
          invalidJson = true;
        }
      }
      resolve({ raw, json, invalidJson, tooLarge });
    });
  });
}

/** Short error names by status, sent in the envelope's `error` field. */
const ERROR_NAMES: Record<number, string> = {
  400: "Bad Request",
  401: "Unauthorized",
  403: "Forbidden",
  404: "Not Found",
  405: "Method Not Allowed",
  409: "Conflict",
  413: "Payload Too Large",
  500: "Internal Server Error",
  502: "Bad Gateway",
  503: "Service Unavailable",
};

export function errorName(status: number): string {
  return ERROR_NAMES[status] ?? `HTTP ${status}`;
}

export function sendJson(res: ServerResponse, status: number, body: unknown): void {
  const text = JSON.stringify(body);
  res.statusCode = status;
  res.setHeader("Content-Type", "application/json; charset=utf-8");
  res.setHeader("Content-Length", Buffer.byteLength(text));
  res.end(text);
}

export function sendOk(res: ServerResponse, data: unknown, message: string, status = 200): void {
  sendJson(res, status, { success: true, data, message });
}

export function sendFailure(
  res: ServerResponse,
  status: number,
  message: string,
  details?: Record<string, unknown>,
): void {
  const body: Record<string, unknown> = { success: false, message, error: errorName(status) };
  if (details) body.details = details;
  sendJson(res, status, body);
}

/**
 * Origins allowed to call from a page: the tracker's own page origin (its
 * custom scheme on Linux, the fixed host that WebView2 answers from the
 * embedded files on Windows), and pages served from this machine over plain
 * HTTP on any port (the Vite dev server and the browser tests).
 */
export function isAllowedOrigin(origin: string): boolean {
  if (origin === "kestrova://localhost" || origin === "http://kestrova.localhost") return true;
  return /^https?:\/\/(127\.0\.0\.1|localhost|\[::1\])(:\d{1,5})?$/.test(origin);
}

/** Headers the tracker sends on its requests; a preflight must allow them. */
const TRACKER_HEADERS = "Content-Type, Authorization, x-organization-id";

/**
 * Adds CORS headers for an allowed origin. `reflectHeaders` lets a preflight
 * allow whatever headers it asks for (the hosted-auth client sends its own set).
 */
export function applyCors(req: IncomingMessage, res: ServerResponse, reflectHeaders = false): boolean {
  const origin = req.headers.origin;
  res.setHeader("Vary", "Origin");
  if (typeof origin !== "string" || !isAllowedOrigin(origin)) return false;
  res.setHeader("Access-Control-Allow-Origin", origin);
  res.setHeader("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
  const asked = req.headers["access-control-request-headers"];
  res.setHeader(
    "Access-Control-Allow-Headers",
    reflectHeaders && typeof asked === "string" && /^[\w\-, ]*$/.test(asked) ? asked : TRACKER_HEADERS,
  );
  res.setHeader("Access-Control-Max-Age", "600");
  return true;
}

/** True when the request arrived over the loopback interface. */
export function isLoopback(req: IncomingMessage): boolean {
  const addr = req.socket.remoteAddress ?? "";
  return addr === "127.0.0.1" || addr === "::1" || addr === "::ffff:127.0.0.1";
}

/**
 * Whether a request may reach the control routes and the overview page: it
 * must come over loopback, name a loopback host (against DNS rebinding), and,
 * when a browser says which page sent it, come from an allowed origin (so a
 * web site cannot fire a form post at the control API).
 */
export function isLocalControlRequest(req: IncomingMessage): boolean {
  if (!isLoopback(req)) return false;
  const host = req.headers.host ?? "";
  if (!/^(127\.0\.0\.1|localhost|\[::1\])(:\d{1,5})?$/.test(host)) return false;
  const origin = req.headers.origin;
  return origin === undefined || isAllowedOrigin(origin);
}

/** Request headers as a plain object with lower-case names. */
export function headerObject(req: IncomingMessage): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [name, value] of Object.entries(req.headers)) {
    if (value === undefined) continue;
    out[name] = Array.isArray(value) ? value.join(", ") : value;
  }
  return out;
}
