// The service API under /api/v1: one row per endpoint in ROUTES, each with
// its method, path, whether it needs a signed-in caller, and its handler.
//
// Authenticated routes need "Authorization: Bearer <token>" (401 otherwise)
// and "x-organization-id" naming the organisation of that token (403
// otherwise). A body that is not JSON, or lacks a required field, gets 400.
// Every reply is the envelope { success, data, message } or
// { success: false, message, error[, details] }.

import type { IncomingMessage, ServerResponse } from "node:http";
import type { HostedAuth } from "./hostedAuth.js";
import { decodeJpegDataUrlOffThread } from "./jpeg.js";
import { CURRENT_TERMS_VERSION } from "./seed.js";
import { HttpError, sendFailure, sendOk } from "./http.js";
import { OpenEntryExists, secondsBetween, verifyPassword, type EntryRow, type Organization, type Store, type UserRow } from "./store.js";

export interface ApiContext {
  store: Store;
  hostedAuth: HostedAuth;
  /** The present moment as an ISO 8601 UTC text. */
  now: () => string;
}

interface Caller {
  user: UserRow;
  org: Organization;
}

interface Call {
  req: IncomingMessage;
  res: ServerResponse;
  url: URL;
  /** Parsed JSON body; undefined for an empty body. */
  body: unknown;
  caller: Caller;
}

interface Route {
  method: "GET" | "POST";
  path: string;
  auth: boolean;
  /** Whether the route reads a JSON object body. */
  takesBody: boolean;
  /** A route that waits (a decode off the thread) returns a promise; its failure is answered like a throw. */
  handle: (ctx: ApiContext, call: Call) => void | Promise<void>;
}

// ---- field checks ----------------------------------------------------------

type Fields = Record<string, unknown>;

function requireString(body: Fields, key: string, { allowEmpty = false } = {}): string {
  const value = body[key];
  if (value === undefined || value === null) throw new HttpError(400, `${key} is required`, { field: key });
  if (typeof value !== "string") throw new HttpError(400, `${key} must be a text`, { field: key });
  if (!allowEmpty && value.trim() === "") throw new HttpError(400, `${key} must not be empty`, { field: key });
  return value;
}

function optionalString(body: Fields, key: string): string | undefined {
  const value = body[key];
  if (value === undefined || value === null) return undefined;
  if (typeof value !== "string") throw new HttpError(400, `${key} must be a text`, { field: key });
  return value;
}

function optionalBoolean(body: Fields, key: string): boolean | undefined {
  const value = body[key];
  if (value === undefined || value === null) return undefined;
  if (typeof value !== "boolean") throw new HttpError(400, `${key} must be true or false`, { field: key });
  return value;
}

function requireBoolean(body: Fields, key: string): boolean {
  const value = optionalBoolean(body, key);
  if (value === undefined) throw new HttpError(400, `${key} is required`, { field: key });
  return value;
}

function requireWholeNumber(body: Fields, key: string, min: number, max: number): number {
  const value = body[key];
  if (value === undefined || value === null) throw new HttpError(400, `${key} is required`, { field: key });
  if (typeof value !== "number" || !Number.isInteger(value) || value < min || value > max) {
    throw new HttpError(400, `${key} must be a whole number from ${min} to ${max}`, { field: key });
  }
  return value;
}

function requireTimestamp(body: Fields, key: string): string {
  const text = requireString(body, key);
  const ms = Date.parse(text);
  if (!/^\d{4}-\d{2}-\d{2}T/.test(text) || Number.isNaN(ms)) {
    throw new HttpError(400, `${key} must be an ISO 8601 timestamp`, { field: key });
  }
  return new Date(ms).toISOString();
}

// ---- records -----------------------------------------------------------------

function userProfile(u: UserRow): Record<string, unknown> {
  const profile: Record<string, unknown> = {
    id: u.id,
    email: u.email,
    fullName: u.full_name,
    role: u.role,
    authProvider: u.auth_provider,
    organizationId: u.org_id,
    createdAt: u.created_at,
  };
  if (u.terms_accepted_at) profile.termsAcceptedAt = u.terms_accepted_at;
  if (u.privacy_accepted_at) profile.privacyAcceptedAt = u.privacy_accepted_at;
  if (u.terms_version) profile.termsVersion = u.terms_version;
  profile.needsLegalAcceptance = !(u.terms_accepted_at && u.privacy_accepted_at && u.terms_version === CURRENT_TERMS_VERSION);
  return profile;
}

function organizationRecord(org: Organization, u: UserRow): Record<string, unknown> {
  return { id: org.id, name: org.name, slug: org.slug, role: u.role };
}

function signInResult(ctx: ApiContext, user: UserRow): Record<string, unknown> {
  const org = ctx.store.getOrg(user.org_id)!;
  const token = ctx.store.issueToken(user.id, org.id);
  return {
    token,
    tokenType: "Bearer",
    user: userProfile(user),
    activeOrganization: organizationRecord(org, user),
    organizations: [organizationRecord(org, user)],
  };
}

function entryRecord(ctx: ApiContext, e: EntryRow, full = false): Record<string, unknown> {
  const now = ctx.now();
  const record: Record<string, unknown> = {
    id: e.id,
    organizationId: e.org_id,
    userId: e.user_id,
    notes: e.notes,
    isBillable: e.is_billable === 1,
    source: e.source === "manual" ? "MANUAL" : "TIMER",
    status: e.end_time ? "COMPLETED" : "RUNNING",
    startTime: e.start_time,
    endTime: e.end_time,
    durationSeconds: e.end_time ? e.duration_seconds : secondsBetween(e.start_time, now),
    createdAt: e.created_at,
  };
  if (e.project_id) record.projectId = e.project_id;
  if (e.task_id) record.taskId = e.task_id;
  if (e.last_heartbeat_at) record.lastHeartbeatAt = e.last_heartbeat_at;
  const project = e.project_id ? ctx.store.getProject(e.org_id, e.project_id) : undefined;
  if (project) {
    record.project = full
      ? project
      : { id: project.id, name: project.name, code: project.code, clientName: project.clientName, color: project.color };
  }
  const task = e.project_id && e.task_id ? ctx.store.getTask(e.project_id, e.task_id) : undefined;
  if (task) record.task = { id: task.id, name: task.name, priority: task.priority };
  return record;
}

/** The caller's entry by id; other users' entries and unknown ids read as missing. */
function callerEntry(ctx: ApiContext, caller: Caller, id: string): EntryRow {
  const entry = ctx.store.getEntry(id);
  if (!entry || entry.user_id !== caller.user.id || entry.org_id !== caller.org.id) {
    throw new HttpError(404, `Time entry ${id} not found`);
  }
  return entry;
}

/** Checks projectId and taskId against the caller's organisation. */
function checkProjectAndTask(ctx: ApiContext, caller: Caller, projectId?: string, taskId?: string): void {
  if (projectId !== undefined && !ctx.store.getProject(caller.org.id, projectId)) {
    throw new HttpError(404, `Project ${projectId} not found`, { field: "projectId" });
  }
  if (taskId !== undefined) {
    if (projectId === undefined) throw new HttpError(400, "taskId needs a projectId", { field: "taskId" });
    if (!ctx.store.getTask(projectId, taskId)) throw new HttpError(404, `Task ${taskId} not found in this project`, { field: "taskId" });
  }
}

const CATEGORIES = new Set(["PRODUCTIVE", "UNPRODUCTIVE", "NEUTRAL"]);

// ---- endpoints ---------------------------------------------------------------

const ROUTES: Route[] = [
  {
    method: "GET", path: "/health", auth: false, takesBody: false,
    handle: (ctx, { res }) => sendOk(res, { status: "ok", time: ctx.now() }, "Service is up"),
  },
  {
    method: "POST", path: "/auth/login", auth: false, takesBody: true,
    handle: (ctx, { res, body }) => {
      const fields = body as Fields;
      const email = requireString(fields, "email").trim();
      const password = requireString(fields, "password", { allowEmpty: true });
      const user = ctx.store.findUserByEmail(email);
      if (!user || !verifyPassword(password, user.password_hash)) {
        throw new HttpError(401, "Invalid email or password");
      }
      sendOk(res, signInResult(ctx, user), "Signed in");
    },
  },
  {
    method: "POST", path: "/auth/oauth", auth: false, takesBody: true,
    handle: (ctx, { res, body }) => {
      const fields = body as Fields;
      const accessToken = requireString(fields, "accessToken");
      const acceptedTerms = optionalBoolean(fields, "acceptedTerms") === true;
      const google = ctx.hostedAuth.verifyAccessToken(accessToken);
      if (!google) throw new HttpError(401, "Google session is invalid or has expired. Sign in again.");
      const now = ctx.now();
      let user = ctx.store.findUserByEmail(google.email);
      if (!user) {
        if (!acceptedTerms) {
          throw new HttpError(400, "Accept the Terms of Service and Privacy Policy to create your workspace.", {
            needsTerms: true,
            email: google.email,
            fullName: google.fullName,
          });
        }
        user = ctx.store.createGoogleAccount(google.email, google.fullName, now);
      } else if (acceptedTerms) {
        user = ctx.store.recordAcceptance(user.id, CURRENT_TERMS_VERSION, now);
      }
      sendOk(res, signInResult(ctx, user), "Signed in with Google");
    },
  },
  {
    method: "POST", path: "/auth/accept-terms", auth: true, takesBody: true,
    handle: (ctx, { res, body, caller }) => {
      const version = requireString(body as Fields, "termsVersion").trim();
      if (version.length > 32) throw new HttpError(400, "termsVersion is too long", { field: "termsVersion" });
      const user = ctx.store.recordAcceptance(caller.user.id, version, ctx.now());
      sendOk(res, {
        termsAcceptedAt: user.terms_accepted_at,
        privacyAcceptedAt: user.privacy_accepted_at,
        termsVersion: user.terms_version,
        needsLegalAcceptance: user.terms_version !== CURRENT_TERMS_VERSION,
      }, "Legal acceptance recorded");
    },
  },
  {
    method: "GET", path: "/projects", auth: true, takesBody: false,
    handle: (ctx, { res, caller }) => sendOk(res, ctx.store.listProjects(caller.org.id), "Projects loaded"),
  },
  {
    method: "GET", path: "/time/active", auth: true, takesBody: false,
    handle: (ctx, { res, caller }) => {
      const entry = ctx.store.openEntry(caller.user.id);
      if (!entry) return sendOk(res, null, "No active timer");
      const record = entryRecord(ctx, entry, true);
      record.elapsedSeconds = record.durationSeconds;
      sendOk(res, record, "Active timer");
    },
  },
  {
    method: "GET", path: "/time/entries", auth: true, takesBody: false,
    handle: (ctx, { res, url, caller }) => {
      const limitText = url.searchParams.get("limit") ?? "10";
      const limit = Number(limitText);
      if (!/^\d+$/.test(limitText) || limit < 1 || limit > 100) {
        throw new HttpError(400, "limit must be a whole number from 1 to 100", { field: "limit" });
      }
      const entries = ctx.store.recentEntries(caller.user.id, limit).map((e) => entryRecord(ctx, e));
      sendOk(res, { entries, limit, count: entries.length }, "Recent time entries");
    },
  },
  {
    method: "POST", path: "/time/start", auth: true, takesBody: true,
    handle: (ctx, { res, body, caller }) => {
      const fields = body as Fields;
      const projectId = optionalString(fields, "projectId");
      const taskId = optionalString(fields, "taskId");
      const notes = optionalString(fields, "notes") ?? "";
      const isBillable = optionalBoolean(fields, "isBillable") ?? true;
      checkProjectAndTask(ctx, caller, projectId, taskId);
      let entry: EntryRow;
      try {
        entry = ctx.store.startEntry({ orgId: caller.org.id, userId: caller.user.id, projectId, taskId, notes, isBillable, now: ctx.now() });
      } catch (err) {
        if (err instanceof OpenEntryExists) {
          throw new HttpError(409, "A timer is already running for this account. Stop it before starting a new one.");
        }
        throw err;
      }
      sendOk(res, entryRecord(ctx, entry), "Timer started", 201);
    },
  },
  {
    method: "POST", path: "/time/stop", auth: true, takesBody: true,
    handle: (ctx, { res, body, caller }) => {
      const fields = body as Fields;
      const id = optionalString(fields, "timeEntryId");
      const notes = optionalString(fields, "notes");
      let entry: EntryRow | undefined;
      if (id !== undefined) {
        entry = callerEntry(ctx, caller, id);
        if (entry.end_time) throw new HttpError(409, "This time entry has already been stopped.");
      } else {
        entry = ctx.store.openEntry(caller.user.id);
        if (!entry) throw new HttpError(404, "No running time entry to stop.");
      }
      const stopped = ctx.store.stopEntry(entry.id, ctx.now(), notes);
      sendOk(res, entryRecord(ctx, stopped), "Timer stopped");
    },
  },
  {
    method: "POST", path: "/time/manual", auth: true, takesBody: true,
    handle: (ctx, { res, body, caller }) => {
      const fields = body as Fields;
      const projectId = optionalString(fields, "projectId");
      const taskId = optionalString(fields, "taskId");
      const startTime = requireTimestamp(fields, "startTime");
      const endTime = requireTimestamp(fields, "endTime");
      const notes = optionalString(fields, "notes") ?? "";
      const isBillable = optionalBoolean(fields, "isBillable") ?? true;
      if (Date.parse(endTime) <= Date.parse(startTime)) {
        throw new HttpError(400, "endTime must be later than startTime", { field: "endTime" });
      }
      if (Date.parse(endTime) > Date.parse(ctx.now()) + 5 * 60_000) {
        throw new HttpError(400, "endTime must not lie in the future", { field: "endTime" });
      }
      checkProjectAndTask(ctx, caller, projectId, taskId);
      const entry = ctx.store.manualEntry({ orgId: caller.org.id, userId: caller.user.id, projectId, taskId, notes, isBillable, startTime, endTime, now: ctx.now() });
      sendOk(res, entryRecord(ctx, entry), "Manual time entry created", 201);
    },
  },
  {
    method: "POST", path: "/time/heartbeat", auth: true, takesBody: true,
    handle: (ctx, { res, body, caller }) => {
      const id = requireString(body as Fields, "timeEntryId");
      const entry = callerEntry(ctx, caller, id);
      if (entry.end_time) throw new HttpError(409, "This time entry has already been stopped.");
      const beat = ctx.store.heartbeat(entry.id, ctx.now());
      sendOk(res, {
        timeEntryId: beat.id,
        lastHeartbeatAt: beat.last_heartbeat_at,
        elapsedSeconds: secondsBetween(beat.start_time, ctx.now()),
        status: "RUNNING",
      }, "Heartbeat received");
    },
  },
  {
    method: "POST", path: "/screenshots", auth: true, takesBody: true,
    handle: async (ctx, { res, body, caller }) => {
      const fields = body as Fields;
      const entry = callerEntry(ctx, caller, requireString(fields, "timeEntryId"));
      if (fields.storagePath === undefined || fields.storagePath === null) {
        throw new HttpError(400, "storagePath is required", { field: "storagePath" });
      }
      let image;
      try {
        image = await decodeJpegDataUrlOffThread(fields.storagePath);
      } catch (err) {
        throw new HttpError(400, (err as Error).message, { field: "storagePath" });
      }
      const activityScore = requireWholeNumber(fields, "activityScore", 0, 100);
      const mouseEvents = requireWholeNumber(fields, "mouseEvents", 0, Number.MAX_SAFE_INTEGER);
      const keyboardEvents = requireWholeNumber(fields, "keyboardEvents", 0, Number.MAX_SAFE_INTEGER);
      const isBlurred = requireBoolean(fields, "isBlurred");
      const now = ctx.now();
      const id = ctx.store.addScreenshot({ entry, image: image.bytes, width: image.width, height: image.height, activityScore, mouseEvents, keyboardEvents, isBlurred, now });
      sendOk(res, {
        id,
        timeEntryId: entry.id,
        storagePath: `screenshots/${entry.org_id}/${entry.id}/${id}.jpg`,
        width: image.width,
        height: image.height,
        sizeBytes: image.bytes.length,
        activityScore,
        mouseEvents,
        keyboardEvents,
        isBlurred,
        capturedAt: now,
        purgeAfter: new Date(Date.parse(now) + 15 * 86_400_000).toISOString(),
      }, "Screenshot stored", 201);
    },
  },
  {
    method: "POST", path: "/activities", auth: true, takesBody: true,
    handle: (ctx, { res, body, caller }) => {
      const fields = body as Fields;
      const entry = callerEntry(ctx, caller, requireString(fields, "timeEntryId"));
      const list = fields.activities;
      if (!Array.isArray(list)) throw new HttpError(400, "activities must be a list", { field: "activities" });
      const samples = list.map((item: unknown, i) => {
        if (!item || typeof item !== "object" || Array.isArray(item)) {
          throw new HttpError(400, `activities[${i}] must be an object`, { field: "activities" });
        }
        const s = item as Fields;
        const where = (key: string) => ({ field: `activities[${i}].${key}` });
        if (typeof s.appName !== "string" || s.appName.trim() === "") throw new HttpError(400, `activities[${i}].appName must be a non-empty text`, where("appName"));
        if (typeof s.windowTitle !== "string") throw new HttpError(400, `activities[${i}].windowTitle must be a text`, where("windowTitle"));
        if (typeof s.durationSeconds !== "number" || !Number.isFinite(s.durationSeconds) || s.durationSeconds < 0) {
          throw new HttpError(400, `activities[${i}].durationSeconds must be a number of seconds`, where("durationSeconds"));
        }
        if (typeof s.category !== "string" || !CATEGORIES.has(s.category)) {
          throw new HttpError(400, `activities[${i}].category must be PRODUCTIVE, UNPRODUCTIVE or NEUTRAL`, where("category"));
        }
        return { appName: s.appName, windowTitle: s.windowTitle, durationSeconds: s.durationSeconds, category: s.category };
      });
      const ids = ctx.store.addActivities(entry, samples, ctx.now());
      sendOk(res, { timeEntryId: entry.id, count: ids.length, ids }, `${ids.length} activity samples stored`, 201);
    },
  },
];

/** Resolves the caller from the bearer token and the organisation header. */
function authenticate(ctx: ApiContext, req: IncomingMessage): Caller {
  const header = req.headers.authorization;
  const token = typeof header === "string" ? /^Bearer\s+(\S+)$/i.exec(header.trim())?.[1] : undefined;
  if (!token) throw new HttpError(401, "Sign in required: missing bearer token.");
  const found = ctx.store.userForToken(token);
  if (!found) throw new HttpError(401, "Your session has expired or the token is invalid. Sign in again.");
  const orgHeader = req.headers["x-organization-id"];
  if (typeof orgHeader !== "string" || orgHeader.trim() === "") {
    throw new HttpError(403, "Missing x-organization-id header.");
  }
  if (orgHeader.trim() !== found.orgId) throw new HttpError(403, "You are not a member of this organization.");
  const org = ctx.store.getOrg(found.orgId);
  if (!org) throw new HttpError(403, "You are not a member of this organization.");
  return { user: found.user, org };
}

/**
 * Answers one request under /api/v1. `apiPath` is the path without the
 * prefix; `bodyInfo` is the already read body.
 */
export function handleApi(
  ctx: ApiContext,
  req: IncomingMessage,
  res: ServerResponse,
  url: URL,
  apiPath: string,
  bodyInfo: { json: unknown; invalidJson: boolean; tooLarge: boolean; empty: boolean },
): void {
  try {
    const candidates = ROUTES.filter((r) => r.path === apiPath);
    if (candidates.length === 0) throw new HttpError(404, `No endpoint ${req.method} /api/v1${apiPath}`);
    const route = candidates.find((r) => r.method === req.method);
    if (!route) {
      res.setHeader("Allow", candidates.map((r) => r.method).join(", "));
      throw new HttpError(405, `Method ${req.method} is not allowed on /api/v1${apiPath}`);
    }
    const caller = route.auth ? authenticate(ctx, req) : (undefined as unknown as Caller);
    if (route.takesBody) {
      if (bodyInfo.tooLarge) throw new HttpError(413, "Request body is too large.");
      if (bodyInfo.invalidJson) throw new HttpError(400, "Request body is not valid JSON.");
      if (bodyInfo.empty) throw new HttpError(400, "Request body is missing; send a JSON object.");
      if (!bodyInfo.json || typeof bodyInfo.json !== "object" || Array.isArray(bodyInfo.json)) {
        throw new HttpError(400, "Request body must be a JSON object.");
      }
    }
    const pending = route.handle(ctx, { req, res, url, body: bodyInfo.json, caller });
    if (pending) pending.catch((err: unknown) => answerFailure(res, err));
  } catch (err) {
    answerFailure(res, err);
  }
}

function answerFailure(res: ServerResponse, err: unknown): void {
  if (err instanceof HttpError) return sendFailure(res, err.status, err.message, err.details);
  console.error("[devservice] handler failed:", err);
  sendFailure(res, 500, "Internal error in the substitute service.");
}
