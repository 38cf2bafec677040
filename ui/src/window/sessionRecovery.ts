// Two records that let a work session survive what the window cannot see
// coming: a stop the service did not receive, and the end of the tracker
// while an offline session runs. Both live in LocalStore so they outlast a
// restart.
//
// - Pending stops ("corvane_pending_stops", JSON array of PendingStop): a
//   stop is written here before it is sent and removed once the service has
//   answered it (any reply below 500). A stop that got no answer, timed out or
//   met a 5xx stays and is sent again at every flush trigger. Without this the
//   entry would stay open on the service and be restored at the next start as
//   if the user had never stopped it.
// - The offline checkpoint ("corvane_offline_checkpoint", one QueuedSession):
//   the running offline session as it would be queued if it stopped now,
//   rewritten at its start and every few seconds. At the next window start a
//   checkpoint left behind is queued as a session ending at its last write, so
//   a crash or a closed window loses at most the time since that write.
//
// Reads never throw (damaged text reads as empty); writes return the store's
// promise so callers can wait for the record to be on disk.

import type { Id, QueuedSession } from '../service/types';

export const KEY_PENDING_STOPS = 'corvane_pending_stops';
export const KEY_OFFLINE_CHECKPOINT = 'corvane_offline_checkpoint';

export interface RecoveryStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): Promise<void> | void;
  removeItem(key: string): Promise<void> | void;
}

/** A stop of a service entry that has not reached the service yet. */
export interface PendingStop {
  timeEntryId: Id;
  notes: string;
  queuedAt: number;
}

export function sameId(a: Id | null | undefined, b: Id | null | undefined): boolean {
  return a !== null && a !== undefined && b !== null && b !== undefined && String(a) === String(b);
}

export function readPendingStops(store: RecoveryStore): PendingStop[] {
  try {
    const parsed = JSON.parse(store.getItem(KEY_PENDING_STOPS) ?? '[]') as unknown;
    if (!Array.isArray(parsed)) return [];
    return parsed.filter(
      (p): p is PendingStop =>
        !!p && typeof p === 'object' && (typeof p.timeEntryId === 'string' || typeof p.timeEntryId === 'number'),
    );
  } catch {
    return [];
  }
}

/** Adds (or replaces) the pending stop of one entry. */
export async function addPendingStop(store: RecoveryStore, stop: PendingStop): Promise<void> {
  const list = readPendingStops(store).filter((p) => !sameId(p.timeEntryId, stop.timeEntryId));
  list.push(stop);
  await store.setItem(KEY_PENDING_STOPS, JSON.stringify(list));
}

/** Removes the pending stop of one entry, re-reading the list so stops added meanwhile stay. */
export async function removePendingStop(store: RecoveryStore, timeEntryId: Id): Promise<void> {
  const before = readPendingStops(store);
  const list = before.filter((p) => !sameId(p.timeEntryId, timeEntryId));
  if (list.length === before.length) return;
  if (list.length === 0) await store.removeItem(KEY_PENDING_STOPS);
  else await store.setItem(KEY_PENDING_STOPS, JSON.stringify(list));
}

export function hasPendingStop(store: RecoveryStore, timeEntryId: Id): boolean {
  return readPendingStops(store).some((p) => sameId(p.timeEntryId, timeEntryId));
}

export function readCheckpoint(store: RecoveryStore): QueuedSession | null {
  try {
    const parsed = JSON.parse(store.getItem(KEY_OFFLINE_CHECKPOINT) ?? 'null') as QueuedSession | null;
    if (!parsed || typeof parsed !== 'object' || typeof parsed.tempId !== 'string') return null;
    if (typeof parsed.startTime !== 'string' || typeof parsed.endTime !== 'string') return null;
    return parsed;
  } catch {
    return null;
  }
}

export async function writeCheckpoint(store: RecoveryStore, session: QueuedSession): Promise<void> {
  await store.setItem(KEY_OFFLINE_CHECKPOINT, JSON.stringify(session));
}

/** Removes the checkpoint if it belongs to `tempId` (or any checkpoint when none is given). */
export async function clearCheckpoint(store: RecoveryStore, tempId?: string): Promise<void> {
  const current = readCheckpoint(store);
  if (tempId !== undefined && current && current.tempId !== tempId) return;
  if (store.getItem(KEY_OFFLINE_CHECKPOINT) === null) return;
  await store.removeItem(KEY_OFFLINE_CHECKPOINT);
}
