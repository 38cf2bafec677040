// Records exchanged with the Kestrova service and kept in the offline queue.
// Field names are the service's (camel case) and the native core's (snake
// case); fields the tracker does not read are passed on unchanged where a
// whole object is stored (for example the signed-in user).

/** Identifier as the service sends it; passed back unchanged. */
export type Id = string | number;

/** Envelope of every service reply. */
export interface ApiEnvelope<T = unknown> {
  success?: boolean;
  data?: T;
  message?: string;
  error?: string;
  details?: { needsTerms?: boolean; email?: string; fullName?: string; [k: string]: unknown };
  /** Set by the client itself when the request got no usable HTTP answer. */
  offline?: boolean;
  [k: string]: unknown;
}

export interface Task {
  id: Id;
  name: string;
  priority?: string;
  [k: string]: unknown;
}

export interface Project {
  id: Id;
  name: string;
  code?: string;
  clientName?: string;
  tasks?: Task[];
  blurScreenshots?: boolean;
  screenshotIntervalMins?: number;
  [k: string]: unknown;
}

/** The running entry as "/time/active" reports it. */
export interface ActiveTimeEntry {
  id: Id;
  elapsedSeconds: number;
  notes?: string;
  isBillable?: boolean;
  project?: Project;
  task?: Task;
  [k: string]: unknown;
}

/** A recent entry of "/time/entries". */
export interface TimeEntry {
  id: Id;
  notes?: string;
  durationSeconds: number;
  isBillable?: boolean;
  project?: { name: string; [k: string]: unknown };
  /**
   * A local row only: the session was found to have slept through a sleep
   * only after the wake, so its stop reached the service late.
   */
  endedAfterSleep?: boolean;
  [k: string]: unknown;
}

/** The signed-in user, stored whole under "auth_user". */
export interface UserProfile {
  fullName?: string;
  email?: string;
  termsAcceptedAt?: string | null;
  privacyAcceptedAt?: string | null;
  termsVersion?: string | null;
  needsLegalAcceptance?: boolean;
  [k: string]: unknown;
}

export interface Organization {
  id: Id;
  [k: string]: unknown;
}

export interface SignInResult {
  token: string;
  user: UserProfile;
  activeOrganization: Organization;
  [k: string]: unknown;
}

/** What "/auth/oauth" answers for an account that has not accepted the terms yet. */
export interface NeedsTermsResult {
  needsTerms: true;
  email?: string;
  fullName?: string;
}

export type ActivityCategory = 'PRODUCTIVE' | 'UNPRODUCTIVE' | 'NEUTRAL';

export interface ActivitySample {
  appName: string;
  windowTitle: string;
  durationSeconds: number;
  category: ActivityCategory;
}

/** Body of a manual time entry ("/time/manual"). */
export interface ManualTimeEntry {
  projectId?: Id;
  taskId?: Id;
  startTime: string;
  endTime: string;
  notes?: string;
  isBillable?: boolean;
}

/**
 * What every queued record carries besides its own fields: its record id in
 * the store and the account it was made under (absent on records of a build
 * that did not know accounts). The queue fills what is missing.
 */
export interface RecordMeta {
  recordId?: string;
  userId?: string;
  orgId?: string;
  seq?: number;
}

/** A work session run without the service, queued when it stopped. */
export interface QueuedSession extends RecordMeta {
  tempId: string;
  projectId?: Id;
  taskId?: Id;
  startTime: string;
  endTime: string;
  durationSeconds: number;
  notes: string;
  isBillable: boolean;
  queuedAt: number;
  /** Its manual entry may exist on the service already (a send without a usable reply). */
  unconfirmed?: boolean;
  /**
   * Its start got no reply and the look-up after it failed too: the service
   * may hold an open entry for it. Checked before the session is sent.
   */
  startUnconfirmed?: boolean;
}

export interface QueuedActivityBatch extends RecordMeta {
  timeEntryId: string;
  activities: ActivitySample[];
  queuedAt: number;
  /** A send of it ended without a usable reply: the service may hold it already. */
  uncertain?: boolean;
}

export interface QueuedScreenshot extends RecordMeta {
  timeEntryId: string;
  /** JPEG data URL; sent as `storagePath`. Kept apart from the record in the store. */
  imageBase64: string;
  activityScore: number;
  mouseEvents: number;
  keyboardEvents: number;
  isBlurred: boolean;
  queuedAt: number;
  uncertain?: boolean;
}

export interface SyncStatus {
  isOnline: boolean;
  /** Records of the signed-in account waiting for the service (sessions, batches, screenshots, stops). */
  pendingCount: number;
  isSyncing: boolean;
  /** Records of other accounts, sent only when that account signs in again. */
  otherAccountsCount?: number;
  /** Records of an earlier version that belong to no account, sent once a user claims them. */
  unownedCount?: number;
  /** Lines for limits that drop the oldest records to make room (empty while none does). */
  replacing?: string[];
  /** The last write of a record was refused by the store (for example a full quota). */
  storageRefused?: boolean;
}

export interface FlushResult {
  sessionsFlushed: number;
  activitiesFlushed: number;
  screenshotsFlushed: number;
}

/** Native records (snake case, as the command bridge sends them). */
export interface TrackerMetrics {
  is_tracking: boolean;
  elapsed_seconds: number;
  idle_seconds: number;
  mouse_events_count: number;
  keyboard_events_count: number;
  activity_score: number;
  /**
   * false where the desktop does not let the tracker count input (the counts
   * and score are 0 because nothing is measured); absent where it counts.
   */
  input_counted?: boolean;
}

export interface ScreenshotResult {
  base64_image: string;
  is_blurred: boolean;
  width?: number;
  height?: number;
  /**
   * Set (interface only) when the capture failed or gave no image: why. The
   * result then has no image, and nothing is shown or uploaded.
   */
  captureError?: string;
  /**
   * Set (interface only) with `captureError` when the desktop does not allow
   * screenshots: the user refused the desktop portal's question.
   */
  notAllowedByDesktop?: boolean;
}

export interface ActiveAppInfo {
  app_name: string;
  title: string;
  process_id: number;
  [k: string]: unknown;
}

/** ISO 8601 UTC text with milliseconds and a trailing "Z". */
export function isoUtc(ms: number): string {
  return new Date(ms).toISOString();
}
