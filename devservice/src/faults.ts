// Fault switches and the log of received requests, both steered by the
// control routes.
//
// A switch names a route ("POST /time/start", or "/time/start" for any
// method; paths are relative to /api/v1, hosted-auth paths start with
// /auth/v1) and a mode; it applies to the next `count` matching requests, in
// the order the switches were set. Preflight (OPTIONS) requests are never
// failed, so a browser's real request is the one that meets the fault.
//
// Two modes make the outcome ambiguous for the client: the request is handled
// (and stored) as usual, then "stored-drop" destroys the connection instead
// of sending the reply, and "stored-delay" holds the reply back for `delayMs`
// (longer than the client's timeout, so the client gives up although the
// service has the record).

export type FaultMode = "drop" | "error" | "empty" | "not-json" | "delay" | "stored-drop" | "stored-delay";

export const FAULT_MODES: readonly FaultMode[] = ["drop", "error", "empty", "not-json", "delay", "stored-drop", "stored-delay"];

export interface FaultRule {
  method: string | null;
  path: string;
  mode: FaultMode;
  remaining: number;
  /** Status of error, empty and not-json replies. */
  status: number;
  /**
   * How long a delayed request waits before it is handled ("delay"), its
   * reply is sent ("stored-delay") or its connection is dropped unhandled
   * ("drop"; 0 drops at once).
   */
  delayMs: number;
  /** JSON body of an error reply, in place of the default envelope. */
  body?: unknown;
}

/** Strips the API prefix and the query, so "/api/v1/time/entries?limit=10" matches "/time/entries". */
export function routePath(path: string): string {
  const bare = path.split("?")[0] ?? path;
  return bare.startsWith("/api/v1/") ? bare.slice("/api/v1".length) : bare;
}

/** Rules for a route that are used up one request at a time. */
interface CountedRule {
  method: string | null;
  path: string;
  remaining: number;
}

class CountedRules<R extends CountedRule> {
  protected rules: R[] = [];

  /** Takes one use of the first rule that matches the request, if any. */
  take(method: string, path: string): R | undefined {
    if (method === "OPTIONS") return undefined;
    const bare = routePath(path);
    const rule = this.rules.find((r) => r.remaining > 0 && r.path === bare && (r.method === null || r.method === method));
    if (!rule) return undefined;
    rule.remaining -= 1;
    this.rules = this.rules.filter((r) => r.remaining > 0);
    return rule;
  }

  pending(): R[] {
    return this.rules.map((r) => ({ ...r }));
  }

  clear(): void {
    this.rules = [];
  }
}

export class FaultTable extends CountedRules<FaultRule> {

  /** Parses "METHOD /path" or "/path" into a rule and appends it. */
  add(route: string, options: { mode: FaultMode; count?: number; status?: number; delayMs?: number; body?: unknown }): FaultRule {
    const match = /^(?:([A-Z]+)\s+)?(\/\S*)$/.exec(route.trim());
    if (!match) throw new Error(`route must look like "POST /time/start" or "/time/start", got ${JSON.stringify(route)}`);
    const defaultStatus = options.mode === "not-json" ? 200 : 500;
    const rule: FaultRule = {
      method: match[1] ?? null,
      path: routePath(match[2]!),
      mode: options.mode,
      remaining: options.count ?? 1,
      status: options.status ?? defaultStatus,
      delayMs: options.delayMs ?? 0,
      body: options.body,
    };
    this.rules.push(rule);
    return rule;
  }

}

export interface ReceivedRequest {
  seq: number;
  at: string;
  /** "api" for the service, "auth" for the hosted-auth stand-in. */
  server: "api" | "auth";
  method: string;
  /** Path with its query, as sent. */
  path: string;
  headers: Record<string, string>;
  /** The parsed JSON body, the raw text when it is not JSON, null when empty. */
  body: unknown;
  /** The fault mode applied to this request, if any. */
  fault?: FaultMode;
}

/** Keeps the most recent requests in arrival order; the oldest go first past the cap. */
export class ReceivedLog {
  private items: ReceivedRequest[] = [];
  private seq = 0;

  constructor(private readonly cap = 2000) {}

  add(item: Omit<ReceivedRequest, "seq" | "at">): ReceivedRequest {
    const full: ReceivedRequest = { seq: ++this.seq, at: new Date().toISOString(), ...item };
    this.items.push(full);
    if (this.items.length > this.cap) this.items.splice(0, this.items.length - this.cap);
    return full;
  }

  list(sinceSeq = 0): ReceivedRequest[] {
    return this.items.filter((r) => r.seq > sinceSeq);
  }

  clear(): void {
    this.items = [];
  }
}

// Reply replacements, a switch of their own beside the faults: the request is
// handled as usual (a write still takes effect), then the JSON body that the
// handler sends is swapped for the given value, so a test can serve a reply of
// any shape (a list with nulls in it, fields of the wrong type) through the
// real route. `status` replaces the handler's status when given. Applies to
// the next `count` matching requests, like a fault; a request that meets a
// fault is not counted here.

export interface ReplyRule {
  method: string | null;
  path: string;
  body: unknown;
  status: number | null;
  remaining: number;
}

export class ReplyTable extends CountedRules<ReplyRule> {

  add(route: string, options: { body: unknown; status?: number; count?: number }): ReplyRule {
    const match = /^(?:([A-Z]+)\s+)?(\/\S*)$/.exec(route.trim());
    if (!match) throw new Error(`route must look like "GET /projects" or "/projects", got ${JSON.stringify(route)}`);
    const rule: ReplyRule = {
      method: match[1] ?? null,
      path: routePath(match[2]!),
      body: options.body,
      status: options.status ?? null,
      remaining: options.count ?? 1,
    };
    this.rules.push(rule);
    return rule;
  }
}

/** Makes the reply that the handler ends `res` with carry `rule.body` instead. */
export function replaceReplyBody(res: import("node:http").ServerResponse, rule: ReplyRule): void {
  const text = JSON.stringify(rule.body);
  const end = res.end.bind(res) as (chunk?: unknown) => typeof res;
  res.end = ((..._ignored: unknown[]) => {
    if (rule.status !== null) res.statusCode = rule.status;
    if (!res.headersSent) {
      res.setHeader("Content-Type", "application/json; charset=utf-8");
      res.setHeader("Content-Length", Buffer.byteLength(text));
    }
    return end(text);
  }) as typeof res.end;
}
