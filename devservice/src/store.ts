// The service's data: an SQLite database (better-sqlite3) in the data
// directory, or in memory for tests. Opening an empty database creates the
// schema and the demo organisation; `reset` puts the seed back.
//
// All SQL uses bound parameters; no value from a request is ever spliced into
// a statement. Tokens are stored as SHA-256 digests and passwords as scrypt
// hashes, so the database file holds no usable credential.

import Database from "better-sqlite3";
import { createHash, randomBytes, randomUUID, scryptSync, timingSafeEqual } from "node:crypto";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import {
  CURRENT_TERMS_VERSION,
  DEMO_PASSWORD,
  SEED_ORGS,
  SEED_PROJECTS,
  SEED_USERS,
  type SeedTask,
} from "./seed.js";

const SCHEMA = `
CREATE TABLE IF NOT EXISTS organizations (
  id TEXT PRIMARY KEY, name TEXT NOT NULL, slug TEXT NOT NULL, created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  org_id TEXT NOT NULL REFERENCES organizations(id),
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  full_name TEXT NOT NULL,
  role TEXT NOT NULL,
  password_hash TEXT,
  auth_provider TEXT NOT NULL,
  terms_accepted_at TEXT, privacy_accepted_at TEXT, terms_version TEXT,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS tokens (
  token_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id),
  org_id TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS projects (
  id TEXT PRIMARY KEY, org_id TEXT NOT NULL, position INTEGER NOT NULL,
  name TEXT NOT NULL, code TEXT NOT NULL, client_name TEXT, color TEXT NOT NULL,
  blur_screenshots INTEGER NOT NULL, screenshot_interval_mins INTEGER,
  has_task_list INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS tasks (
  id TEXT PRIMARY KEY, project_id TEXT NOT NULL REFERENCES projects(id), position INTEGER NOT NULL,
  name TEXT NOT NULL, priority TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS time_entries (
  id TEXT PRIMARY KEY,
  org_id TEXT NOT NULL, user_id TEXT NOT NULL,
  project_id TEXT, task_id TEXT,
  notes TEXT NOT NULL, is_billable INTEGER NOT NULL,
  source TEXT NOT NULL,
  start_time TEXT NOT NULL, end_time TEXT, duration_seconds INTEGER,
  last_heartbeat_at TEXT, heartbeat_count INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS one_open_entry_per_user ON time_entries(user_id) WHERE end_time IS NULL;
CREATE INDEX IF NOT EXISTS entries_by_user ON time_entries(user_id, start_time);
CREATE TABLE IF NOT EXISTS screenshots (
  id TEXT PRIMARY KEY,
  time_entry_id TEXT NOT NULL, user_id TEXT NOT NULL, org_id TEXT NOT NULL,
  image BLOB NOT NULL, width INTEGER NOT NULL, height INTEGER NOT NULL,
  activity_score INTEGER NOT NULL, mouse_events INTEGER NOT NULL, keyboard_events INTEGER NOT NULL,
  is_blurred INTEGER NOT NULL, captured_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS activities (
  id TEXT PRIMARY KEY,
  time_entry_id TEXT NOT NULL, user_id TEXT NOT NULL, org_id TEXT NOT NULL,
  app_name TEXT NOT NULL, window_title TEXT NOT NULL,
  duration_seconds REAL NOT NULL, category TEXT NOT NULL, recorded_at TEXT NOT NULL
);
`;

export interface Organization {
  id: string;
  name: string;
  slug: string;
}

export interface UserRow {
  id: string;
  org_id: string;
  email: string;
  full_name: string;
  role: string;
  password_hash: string | null;
  auth_provider: string;
  terms_accepted_at: string | null;
  privacy_accepted_at: string | null;
  terms_version: string | null;
  created_at: string;
}

interface ProjectRow {
  id: string;
  org_id: string;
  name: string;
  code: string;
  client_name: string | null;
  color: string;
  blur_screenshots: number;
  screenshot_interval_mins: number | null;
  has_task_list: number;
}

interface TaskRow {
  id: string;
  project_id: string;
  name: string;
  priority: string;
}

export interface EntryRow {
  id: string;
  org_id: string;
  user_id: string;
  project_id: string | null;
  task_id: string | null;
  notes: string;
  is_billable: number;
  source: string;
  start_time: string;
  end_time: string | null;
  duration_seconds: number | null;
  last_heartbeat_at: string | null;
  heartbeat_count: number;
  created_at: string;
}

/** Raised when a user already has an open entry (the partial unique index). */
export class OpenEntryExists extends Error {}

const SCRYPT_KEYLEN = 32;

export function hashPassword(password: string, salt = randomBytes(16)): string {
  const hash = scryptSync(password, salt, SCRYPT_KEYLEN);
  return `scrypt$${salt.toString("base64")}$${hash.toString("base64")}`;
}

export function verifyPassword(password: string, stored: string | null): boolean {
  if (!stored) return false;
  const [kind, saltText, hashText] = stored.split("$");
  if (kind !== "scrypt" || !saltText || !hashText) return false;
  const expected = Buffer.from(hashText, "base64");
  const actual = scryptSync(password, Buffer.from(saltText, "base64"), expected.length);
  return timingSafeEqual(actual, expected);
}

function tokenDigest(token: string): string {
  return createHash("sha256").update(token).digest("hex");
}

/** Whole seconds between two ISO timestamps, never negative. */
export function secondsBetween(start: string, end: string): number {
  return Math.max(0, Math.floor((Date.parse(end) - Date.parse(start)) / 1000));
}

export class Store {
  readonly db: Database.Database;
  // One scrypt hash of the demo password per process: resets stay fast.
  private seedPasswordHash: string | undefined;

  /** `dataDir` null opens an in-memory database. */
  constructor(dataDir: string | null) {
    if (dataDir) {
      mkdirSync(dataDir, { recursive: true });
      this.db = new Database(join(dataDir, "devservice.sqlite3"));
      this.db.pragma("journal_mode = WAL");
    } else {
      this.db = new Database(":memory:");
    }
    this.db.pragma("foreign_keys = ON");
    this.db.exec(SCHEMA);
    const orgs = this.db.prepare("SELECT COUNT(*) AS n FROM organizations").get() as { n: number };
    if (orgs.n === 0) this.seed();
  }

  close(): void {
    this.db.close();
  }

  /** Removes everything (tokens included) and puts the demo organisation back. */
  reset(): void {
    this.db.transaction(() => {
      for (const table of ["activities", "screenshots", "time_entries", "tokens", "tasks", "projects", "users", "organizations"]) {
        this.db.prepare(`DELETE FROM ${table}`).run();
      }
      this.seedRows();
    })();
  }

  private seed(): void {
    this.db.transaction(() => this.seedRows())();
  }

  private seedRows(): void {
    this.seedPasswordHash ??= hashPassword(DEMO_PASSWORD);
    const insertOrg = this.db.prepare("INSERT INTO organizations (id, name, slug, created_at) VALUES (?, ?, ?, ?)");
    for (const org of SEED_ORGS) insertOrg.run(org.id, org.name, org.slug, "2025-03-01T09:00:00.000Z");
    const insertUser = this.db.prepare(
      `INSERT INTO users (id, org_id, email, full_name, role, password_hash, auth_provider,
         terms_accepted_at, privacy_accepted_at, terms_version, created_at)
       VALUES (?, ?, ?, ?, ?, ?, 'password', ?, ?, ?, ?)`,
    );
    for (const u of SEED_USERS) {
      insertUser.run(u.id, u.orgId, u.email, u.fullName, u.role, this.seedPasswordHash,
        u.acceptedAt, u.acceptedAt, u.termsVersion, "2025-03-01T09:00:00.000Z");
    }
    SEED_PROJECTS.forEach((p, position) => {
      this.insertProject(p.id, p.orgId, position, p.name, p.code, p.clientName, p.color,
        p.blurScreenshots, p.screenshotIntervalMins, p.tasks);
    });
  }

  private insertProject(
    id: string, orgId: string, position: number, name: string, code: string, clientName: string | null,
    color: string, blur: boolean, interval: number | null, tasks: SeedTask[] | null,
  ): void {
    this.db.prepare(
      `INSERT INTO projects (id, org_id, position, name, code, client_name, color, blur_screenshots,
         screenshot_interval_mins, has_task_list) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
    ).run(id, orgId, position, name, code, clientName, color, blur ? 1 : 0, interval, tasks ? 1 : 0);
    const insertTask = this.db.prepare("INSERT INTO tasks (id, project_id, position, name, priority) VALUES (?, ?, ?, ?, ?)");
    (tasks ?? []).forEach((t, i) => insertTask.run(t.id, id, i, t.name, t.priority));
  }

  // ---- organisations and users -------------------------------------------

  getOrg(id: string): Organization | undefined {
    return this.db.prepare("SELECT id, name, slug FROM organizations WHERE id = ?").get(id) as Organization | undefined;
  }

  getUser(id: string): UserRow | undefined {
    return this.db.prepare("SELECT * FROM users WHERE id = ?").get(id) as UserRow | undefined;
  }

  findUserByEmail(email: string): UserRow | undefined {
    return this.db.prepare("SELECT * FROM users WHERE email = ?").get(email) as UserRow | undefined;
  }

  /**
   * Creates the account of a first Google sign-in: a user with no password,
   * owner of a new workspace that starts with one general project.
   */
  createGoogleAccount(email: string, fullName: string, acceptedAt: string): UserRow {
    const orgId = randomUUID();
    const userId = randomUUID();
    const workspace = `${fullName || email.split("@")[0]}'s workspace`;
    const slug = workspace.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, "") || "workspace";
    this.db.transaction(() => {
      this.db.prepare("INSERT INTO organizations (id, name, slug, created_at) VALUES (?, ?, ?, ?)")
        .run(orgId, workspace, `${slug}-${orgId.slice(0, 6)}`, acceptedAt);
      this.db.prepare(
        `INSERT INTO users (id, org_id, email, full_name, role, password_hash, auth_provider,
           terms_accepted_at, privacy_accepted_at, terms_version, created_at)
         VALUES (?, ?, ?, ?, 'OWNER', NULL, 'google', ?, ?, ?, ?)`,
      ).run(userId, orgId, email, fullName, acceptedAt, acceptedAt, CURRENT_TERMS_VERSION, acceptedAt);
      this.insertProject(randomUUID(), orgId, 0, "General", "GEN", null, "#64748b", false, null, []);
    })();
    return this.getUser(userId)!;
  }

  recordAcceptance(userId: string, termsVersion: string, at: string): UserRow {
    this.db.prepare(
      "UPDATE users SET terms_accepted_at = ?, privacy_accepted_at = ?, terms_version = ? WHERE id = ?",
    ).run(at, at, termsVersion, userId);
    return this.getUser(userId)!;
  }

  // ---- tokens --------------------------------------------------------------

  /** A new random bearer token for the user in the organisation; only its digest is kept. */
  issueToken(userId: string, orgId: string): string {
    const token = `kst_${randomBytes(32).toString("base64url")}`;
    this.db.prepare("INSERT INTO tokens (token_hash, user_id, org_id, created_at) VALUES (?, ?, ?, ?)")
      .run(tokenDigest(token), userId, orgId, new Date().toISOString());
    return token;
  }

  userForToken(token: string): { user: UserRow; orgId: string } | undefined {
    const row = this.db.prepare("SELECT user_id, org_id FROM tokens WHERE token_hash = ?").get(tokenDigest(token)) as
      | { user_id: string; org_id: string }
      | undefined;
    if (!row) return undefined;
    const user = this.getUser(row.user_id);
    return user ? { user, orgId: row.org_id } : undefined;
  }

  // ---- projects ------------------------------------------------------------

  listProjects(orgId: string): Record<string, unknown>[] {
    const rows = this.db.prepare("SELECT * FROM projects WHERE org_id = ? ORDER BY position").all(orgId) as ProjectRow[];
    return rows.map((r) => this.projectRecord(r));
  }

  getProject(orgId: string, id: string): Record<string, unknown> | undefined {
    const row = this.db.prepare("SELECT * FROM projects WHERE org_id = ? AND id = ?").get(orgId, id) as ProjectRow | undefined;
    return row ? this.projectRecord(row) : undefined;
  }

  getTask(projectId: string, taskId: string): Record<string, unknown> | undefined {
    const row = this.db.prepare("SELECT * FROM tasks WHERE project_id = ? AND id = ?").get(projectId, taskId) as TaskRow | undefined;
    return row ? { id: row.id, name: row.name, priority: row.priority, status: "OPEN", projectId: row.project_id } : undefined;
  }

  private projectRecord(r: ProjectRow): Record<string, unknown> {
    const record: Record<string, unknown> = {
      id: r.id,
      name: r.name,
      code: r.code,
      color: r.color,
      status: "ACTIVE",
      organizationId: r.org_id,
      blurScreenshots: r.blur_screenshots === 1,
    };
    if (r.client_name !== null) record.clientName = r.client_name;
    if (r.screenshot_interval_mins !== null) record.screenshotIntervalMins = r.screenshot_interval_mins;
    if (r.has_task_list === 1) {
      const tasks = this.db.prepare("SELECT * FROM tasks WHERE project_id = ? ORDER BY position").all(r.id) as TaskRow[];
      record.tasks = tasks.map((t) => ({ id: t.id, name: t.name, priority: t.priority, status: "OPEN", projectId: r.id }));
    }
    return record;
  }

  // ---- time entries --------------------------------------------------------

  getEntry(id: string): EntryRow | undefined {
    return this.db.prepare("SELECT * FROM time_entries WHERE id = ?").get(id) as EntryRow | undefined;
  }

  openEntry(userId: string): EntryRow | undefined {
    return this.db.prepare("SELECT * FROM time_entries WHERE user_id = ? AND end_time IS NULL").get(userId) as EntryRow | undefined;
  }

  /** Opens a running entry; throws OpenEntryExists when the user already has one. */
  startEntry(e: { orgId: string; userId: string; projectId?: string; taskId?: string; notes: string; isBillable: boolean; now: string }): EntryRow {
    const id = randomUUID();
    try {
      this.db.prepare(
        `INSERT INTO time_entries (id, org_id, user_id, project_id, task_id, notes, is_billable, source,
           start_time, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, 'timer', ?, ?)`,
      ).run(id, e.orgId, e.userId, e.projectId ?? null, e.taskId ?? null, e.notes, e.isBillable ? 1 : 0, e.now, e.now);
    } catch (err) {
      if ((err as { code?: string }).code === "SQLITE_CONSTRAINT_UNIQUE") throw new OpenEntryExists();
      throw err;
    }
    return this.getEntry(id)!;
  }

  stopEntry(id: string, now: string, notes?: string): EntryRow {
    const entry = this.getEntry(id)!;
    this.db.prepare("UPDATE time_entries SET end_time = ?, duration_seconds = ?, notes = COALESCE(?, notes) WHERE id = ?")
      .run(now, secondsBetween(entry.start_time, now), notes ?? null, id);
    return this.getEntry(id)!;
  }

  manualEntry(e: { orgId: string; userId: string; projectId?: string; taskId?: string; notes: string; isBillable: boolean; startTime: string; endTime: string; now: string }): EntryRow {
    const id = randomUUID();
    this.db.prepare(
      `INSERT INTO time_entries (id, org_id, user_id, project_id, task_id, notes, is_billable, source,
         start_time, end_time, duration_seconds, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, 'manual', ?, ?, ?, ?)`,
    ).run(id, e.orgId, e.userId, e.projectId ?? null, e.taskId ?? null, e.notes, e.isBillable ? 1 : 0,
      e.startTime, e.endTime, secondsBetween(e.startTime, e.endTime), e.now);
    return this.getEntry(id)!;
  }

  heartbeat(id: string, now: string): EntryRow {
    this.db.prepare("UPDATE time_entries SET last_heartbeat_at = ?, heartbeat_count = heartbeat_count + 1 WHERE id = ?").run(now, id);
    return this.getEntry(id)!;
  }

  /** The user's finished entries, newest first. */
  recentEntries(userId: string, limit: number): EntryRow[] {
    return this.db.prepare(
      "SELECT * FROM time_entries WHERE user_id = ? AND end_time IS NOT NULL ORDER BY start_time DESC, created_at DESC LIMIT ?",
    ).all(userId, limit) as EntryRow[];
  }

  // ---- proof of work -------------------------------------------------------

  addScreenshot(s: {
    entry: EntryRow; image: Buffer; width: number; height: number; activityScore: number;
    mouseEvents: number; keyboardEvents: number; isBlurred: boolean; now: string;
  }): string {
    const id = randomUUID();
    this.db.prepare(
      `INSERT INTO screenshots (id, time_entry_id, user_id, org_id, image, width, height, activity_score,
         mouse_events, keyboard_events, is_blurred, captured_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
    ).run(id, s.entry.id, s.entry.user_id, s.entry.org_id, s.image, s.width, s.height, s.activityScore,
      s.mouseEvents, s.keyboardEvents, s.isBlurred ? 1 : 0, s.now);
    return id;
  }

  addActivities(entry: EntryRow, samples: { appName: string; windowTitle: string; durationSeconds: number; category: string }[], now: string): string[] {
    const insert = this.db.prepare(
      `INSERT INTO activities (id, time_entry_id, user_id, org_id, app_name, window_title, duration_seconds,
         category, recorded_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)`,
    );
    return this.db.transaction(() =>
      samples.map((s) => {
        const id = randomUUID();
        insert.run(id, entry.id, entry.user_id, entry.org_id, s.appName, s.windowTitle, s.durationSeconds, s.category, now);
        return id;
      }),
    )();
  }

  screenshotImage(id: string): Buffer | undefined {
    const row = this.db.prepare("SELECT image FROM screenshots WHERE id = ?").get(id) as { image: Buffer } | undefined;
    return row?.image;
  }

  /** What the overview page shows: recent entries, samples and screenshots of every organisation. */
  overview(now: string): Record<string, unknown> {
    const entries = this.db.prepare(
      `SELECT e.*, u.full_name AS user_name, p.name AS project_name, t.name AS task_name,
         (SELECT COUNT(*) FROM screenshots s WHERE s.time_entry_id = e.id) AS screenshot_count,
         (SELECT COUNT(*) FROM activities a WHERE a.time_entry_id = e.id) AS activity_count
       FROM time_entries e LEFT JOIN users u ON u.id = e.user_id
       LEFT JOIN projects p ON p.id = e.project_id LEFT JOIN tasks t ON t.id = e.task_id
       ORDER BY e.start_time DESC LIMIT 50`,
    ).all() as (EntryRow & { user_name: string | null; project_name: string | null; task_name: string | null; screenshot_count: number; activity_count: number })[];
    const activities = this.db.prepare(
      `SELECT a.*, u.full_name AS user_name FROM activities a LEFT JOIN users u ON u.id = a.user_id
       ORDER BY a.recorded_at DESC, a.rowid DESC LIMIT 60`,
    ).all() as Record<string, unknown>[];
    const screenshots = this.db.prepare(
      `SELECT s.id, s.time_entry_id, s.width, s.height, s.activity_score, s.mouse_events, s.keyboard_events,
         s.is_blurred, s.captured_at, length(s.image) AS bytes, u.full_name AS user_name, p.name AS project_name
       FROM screenshots s LEFT JOIN users u ON u.id = s.user_id
       LEFT JOIN time_entries e ON e.id = s.time_entry_id LEFT JOIN projects p ON p.id = e.project_id
       ORDER BY s.captured_at DESC, s.rowid DESC LIMIT 24`,
    ).all() as Record<string, unknown>[];
    const counts = this.db.prepare(
      `SELECT (SELECT COUNT(*) FROM time_entries) AS entries,
              (SELECT COUNT(*) FROM time_entries WHERE end_time IS NULL) AS running,
              (SELECT COUNT(*) FROM activities) AS activities,
              (SELECT COUNT(*) FROM screenshots) AS screenshots`,
    ).get();
    return {
      now,
      counts,
      entries: entries.map((e) => ({
        id: e.id,
        user: e.user_name,
        project: e.project_name,
        task: e.task_name,
        notes: e.notes,
        source: e.source,
        isBillable: e.is_billable === 1,
        startTime: e.start_time,
        endTime: e.end_time,
        durationSeconds: e.end_time ? e.duration_seconds : secondsBetween(e.start_time, now),
        running: e.end_time === null,
        lastHeartbeatAt: e.last_heartbeat_at,
        heartbeatCount: e.heartbeat_count,
        screenshotCount: e.screenshot_count,
        activityCount: e.activity_count,
      })),
      activities: activities.map((a) => ({
        id: a.id,
        timeEntryId: a.time_entry_id,
        user: a.user_name,
        appName: a.app_name,
        windowTitle: a.window_title,
        durationSeconds: a.duration_seconds,
        category: a.category,
        recordedAt: a.recorded_at,
      })),
      screenshots: screenshots.map((s) => ({
        id: s.id,
        timeEntryId: s.time_entry_id,
        user: s.user_name,
        project: s.project_name,
        width: s.width,
        height: s.height,
        bytes: s.bytes,
        activityScore: s.activity_score,
        mouseEvents: s.mouse_events,
        keyboardEvents: s.keyboard_events,
        isBlurred: s.is_blurred === 1,
        capturedAt: s.captured_at,
      })),
    };
  }
}
