// The shapes of the service's read replies, made safe where they enter.
//
// The window renders what these functions return without further checks, so a
// reply of the wrong shape must never reach it: a list item that is not an
// object is dropped, and a field of the wrong type counts as missing (a
// missing duration or elapsed time counts 0, a missing name is the empty
// text). Fields the tracker does not read are passed on unchanged. A record
// that cannot be addressed is dropped as a whole: a project or task without a
// usable id could be picked but not started under, an active entry without
// one could not be stopped, and a recent entry without one could not be told
// from the running entry or matched to a queued session. Pure: no network, no
// storage.

import type { ActiveTimeEntry, Id, NeedsTermsResult, Project, SignInResult, Task, TimeEntry, UserProfile } from './types';

type Fields = Record<string, unknown>;

/** A JSON object (not null, not a list), else undefined. */
export function asObject(v: unknown): Fields | undefined {
  return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Fields) : undefined;
}

function asText(v: unknown): string | undefined {
  return typeof v === 'string' ? v : undefined;
}

/** A non-empty text or a finite number; the service's ids are passed back unchanged. */
function asId(v: unknown): Id | undefined {
  if (typeof v === 'string') return v !== '' ? v : undefined;
  return typeof v === 'number' && Number.isFinite(v) ? v : undefined;
}

/** JSON.parse turns 1e999 into Infinity, so finiteness is checked too. */
function asNumber(v: unknown): number | undefined {
  return typeof v === 'number' && Number.isFinite(v) ? v : undefined;
}

function asBoolean(v: unknown): boolean | undefined {
  return typeof v === 'boolean' ? v : undefined;
}

/** Copies `raw` with each listed field replaced by its checked value, or removed when that is undefined. */
function withFields<T>(raw: Fields, checked: Fields): T {
  const out: Fields = { ...raw };
  for (const [key, value] of Object.entries(checked)) {
    if (value === undefined) delete out[key];
    else out[key] = value;
  }
  return out as T;
}

function listOf<T>(v: unknown, item: (raw: unknown) => T | undefined): T[] {
  if (!Array.isArray(v)) return [];
  const out: T[] = [];
  for (const raw of v) {
    const one = item(raw);
    if (one !== undefined) out.push(one);
  }
  return out;
}

export function toTask(v: unknown): Task | undefined {
  const raw = asObject(v);
  const id = asId(raw?.id);
  if (!raw || id === undefined) return undefined;
  return withFields<Task>(raw, { id, name: asText(raw.name) ?? '', priority: asText(raw.priority) });
}

export function toProject(v: unknown): Project | undefined {
  const raw = asObject(v);
  const id = asId(raw?.id);
  if (!raw || id === undefined) return undefined;
  return withFields<Project>(raw, {
    id,
    name: asText(raw.name) ?? '',
    code: asText(raw.code),
    clientName: asText(raw.clientName),
    tasks: Array.isArray(raw.tasks) ? listOf(raw.tasks, toTask) : undefined,
    blurScreenshots: asBoolean(raw.blurScreenshots),
    screenshotIntervalMins: asNumber(raw.screenshotIntervalMins),
  });
}

/**
 * `data` of "/projects". Undefined when it is not a list (a 2xx reply without
 * `data` yields no list at all, which the window treats as a failed start-up).
 */
export function toProjects(data: unknown): Project[] | undefined {
  return Array.isArray(data) ? listOf(data, toProject) : undefined;
}

/** `data` of "/time/active": the running entry, or null (none, or not usable). */
export function toActiveEntry(data: unknown): ActiveTimeEntry | null {
  const raw = asObject(data);
  const id = asId(raw?.id);
  if (!raw || id === undefined) return null;
  return withFields<ActiveTimeEntry>(raw, {
    id,
    elapsedSeconds: asNumber(raw.elapsedSeconds) ?? 0,
    notes: asText(raw.notes),
    isBillable: asBoolean(raw.isBillable),
    project: toProject(raw.project),
    task: toTask(raw.task),
  });
}

export function toTimeEntry(v: unknown): TimeEntry | undefined {
  const raw = asObject(v);
  const id = asId(raw?.id);
  if (!raw || id === undefined) return undefined;
  const project = asObject(raw.project);
  return withFields<TimeEntry>(raw, {
    id,
    notes: asText(raw.notes),
    durationSeconds: asNumber(raw.durationSeconds) ?? 0,
    isBillable: asBoolean(raw.isBillable),
    // The day panel falls back to "General Project" for an empty name.
    project: project ? withFields(project, { name: asText(project.name) ?? '' }) : undefined,
  });
}

/** `data` of "/time/entries": its `entries`, or an empty list. */
export function toRecentEntries(data: unknown): TimeEntry[] {
  return listOf(asObject(data)?.entries, toTimeEntry);
}

/** Text fields of a user that the tracker reads; a timestamp may also be null (not accepted). */
function userFields(raw: Fields): Fields {
  const textOrNull = (v: unknown) => (v === null ? null : asText(v));
  return {
    fullName: asText(raw.fullName),
    email: asText(raw.email),
    termsAcceptedAt: textOrNull(raw.termsAcceptedAt),
    privacyAcceptedAt: textOrNull(raw.privacyAcceptedAt),
    termsVersion: textOrNull(raw.termsVersion),
    needsLegalAcceptance: asBoolean(raw.needsLegalAcceptance),
  };
}

export function toUserProfile(v: unknown): UserProfile | undefined {
  const raw = asObject(v);
  return raw ? withFields<UserProfile>(raw, userFields(raw)) : undefined;
}

/**
 * `data` of a successful sign-in. Undefined unless it holds a non-empty
 * `token`, a `user` object and an `activeOrganization` with an id: without
 * them the tracker could neither store the session nor address the service.
 */
export function toSignInResult(data: unknown): SignInResult | undefined {
  const raw = asObject(data);
  if (!raw) return undefined;
  const token = asText(raw.token);
  const user = toUserProfile(raw.user);
  const org = asObject(raw.activeOrganization);
  const orgId = asId(org?.id);
  if (!token || !user || !org || orgId === undefined) return undefined;
  return withFields<SignInResult>(raw, { token, user, activeOrganization: { ...org, id: orgId } });
}

/** `details` of "/auth/oauth"'s 400 reply, when it asks for the terms first. */
export function toNeedsTerms(details: unknown): NeedsTermsResult | undefined {
  const raw = asObject(details);
  if (!raw || raw.needsTerms !== true) return undefined;
  const out: NeedsTermsResult = { needsTerms: true };
  const email = asText(raw.email);
  const fullName = asText(raw.fullName);
  if (email !== undefined) out.email = email;
  if (fullName !== undefined) out.fullName = fullName;
  return out;
}

/** `data` of "/auth/accept-terms": merged into the stored user, so its user fields are checked too. */
export function toAcceptance(data: unknown): Record<string, unknown> {
  const raw = asObject(data);
  return raw ? withFields<Record<string, unknown>>(raw, userFields(raw)) : {};
}
