// One-time move of the records that earlier builds kept as JSON lists in
// LocalStore into the RecordStore, losing nothing:
//
//   "corvane_offline_sessions"     QueuedSession[]        → sessions
//   "corvane_offline_activities"   QueuedActivityBatch[]  → activities
//   "corvane_offline_screenshots"  QueuedScreenshot[]     → screenshots (image apart)
//   "corvane_offline_id_map"       { tempId: serviceId }  → idmap
//   "corvane_pending_stops"        PendingStop[]          → stops
//   "corvane_offline_checkpoint"   QueuedSession          → checkpoints
//
// Each record gets an id derived from its key and place, so a migration cut
// short by a kill and run again at the next start stores the same records
// again instead of twice. A key is removed only after every one of its
// records is stored; a key that does not parse is left alone. The records
// are stamped with the account stored at that moment ("auth_user",
// "auth_org"), since they were made under it; without one they stay
// unowned and go with whichever account sends first.

import type { KeyValueStore } from './apiClient';
import { storedAccount } from './account';
import { KEY_ACTIVITIES, KEY_ID_MAP, KEY_SCREENSHOTS, KEY_SESSIONS } from './offlineQueue';
import type { RecordKind, RecordStore, StoredRecord } from './recordStore';
import { stopRecordId } from './stopOutbox';
import { checkpointRecordId } from './checkpoints';

export const KEY_PENDING_STOPS = 'corvane_pending_stops';
export const KEY_OFFLINE_CHECKPOINT = 'corvane_offline_checkpoint';

type Legacy = Record<string, unknown>;

function parse(raw: string | null): unknown {
  if (raw === null) return undefined;
  try {
    return JSON.parse(raw) as unknown;
  } catch {
    return undefined;
  }
}

function objects(value: unknown): Legacy[] | undefined {
  if (!Array.isArray(value)) return undefined;
  return value.filter((v): v is Legacy => !!v && typeof v === 'object' && !Array.isArray(v));
}

/** Moves every legacy key it can; resolves true when nothing legacy is left. */
export async function migrateLegacyRecords(store: KeyValueStore, records: RecordStore): Promise<boolean> {
  // A record store in memory only (the one on disk could not be opened):
  // the lists stay where they are, unsent, until a run whose store opens.
  // Moved into memory they would be lost with their keys, or sent once in
  // every such run.
  if (!records.onDisk) {
    console.warn('[Offline Sync] The offline records of an earlier version stay where they are until the record store can be opened.');
    return false;
  }
  const owner = storedAccount(store);
  const stamp = owner ? { userId: owner.userId, orgId: owner.orgId } : {};
  let complete = true;

  const move = async (key: string, build: (value: unknown) => Array<{ kind: RecordKind; record: StoredRecord; image?: string }> | undefined) => {
    const raw = store.getItem(key);
    if (raw === null) return;
    const items = build(parse(raw));
    if (items === undefined) {
      complete = false;
      return;
    }
    // One write per key and kind: a key of hundreds of records costs one
    // commit, not hundreds, on the start-up path.
    const byKind = new Map<RecordKind, Array<{ record: StoredRecord; image?: string }>>();
    for (const { kind, record, image } of items) {
      if (records.get(kind, record.recordId)) continue;
      let list = byKind.get(kind);
      if (!list) byKind.set(kind, (list = []));
      list.push({ record: { ...stamp, ...record }, image });
    }
    for (const [kind, list] of byKind) {
      if (!(await records.putAll(kind, list))) {
        complete = false;
        return;
      }
    }
    if (!(await store.removeItem(key))) complete = false;
  };

  await move(KEY_ID_MAP, (v) => {
    if (!v || typeof v !== 'object' || Array.isArray(v)) return undefined;
    return Object.entries(v as Legacy)
      .filter(([, id]) => typeof id === 'string' || typeof id === 'number')
      .map(([tempId, serviceId]) => ({ kind: 'idmap' as const, record: { recordId: tempId, serviceId, usedAt: Date.now() } as StoredRecord }));
  });
  await move(KEY_SESSIONS, (v) =>
    objects(v)
      ?.filter((s) => typeof s.tempId === 'string')
      .map((s) => ({ kind: 'sessions' as const, record: { ...s, recordId: 'session-' + String(s.tempId) } as StoredRecord })),
  );
  await move(KEY_ACTIVITIES, (v) =>
    objects(v)?.map((b, i) => ({
      kind: 'activities' as const,
      record: { ...b, recordId: 'legacy-batch-' + i + '-' + String(b.queuedAt ?? 0) } as StoredRecord,
    })),
  );
  await move(KEY_SCREENSHOTS, (v) =>
    objects(v)
      ?.filter((s) => typeof s.imageBase64 === 'string')
      .map((s, i) => {
        const { imageBase64, ...meta } = s;
        return {
          kind: 'screenshots' as const,
          record: { ...meta, recordId: 'legacy-shot-' + i + '-' + String(s.queuedAt ?? 0) } as StoredRecord,
          image: imageBase64 as string,
        };
      }),
  );
  await move(KEY_PENDING_STOPS, (v) =>
    objects(v)
      ?.filter((p) => typeof p.timeEntryId === 'string' || typeof p.timeEntryId === 'number')
      .map((p) => ({ kind: 'stops' as const, record: { ...p, recordId: stopRecordId(p.timeEntryId as string) } as StoredRecord })),
  );
  await move(KEY_OFFLINE_CHECKPOINT, (v) => {
    if (!v || typeof v !== 'object' || typeof (v as Legacy).tempId !== 'string') return undefined;
    const c = v as Legacy;
    return [{ kind: 'checkpoints' as const, record: { ...c, recordId: checkpointRecordId(c.tempId as string) } as StoredRecord }];
  });
  return complete;
}

/**
 * The lists of an earlier build that are still stored because they cannot
 * be read (not JSON, cut off, not a list): left under their keys untouched,
 * and counted in the settings panel so they are not silently forgotten.
 */
export function unreadableLegacyLists(store: Pick<KeyValueStore, 'getItem'>): string[] {
  const out: string[] = [];
  const isObject = (v: unknown) => !!v && typeof v === 'object' && !Array.isArray(v);
  const checks: Array<[string, (v: unknown) => boolean]> = [
    [KEY_ID_MAP, isObject],
    [KEY_SESSIONS, Array.isArray],
    [KEY_ACTIVITIES, Array.isArray],
    [KEY_SCREENSHOTS, Array.isArray],
    [KEY_PENDING_STOPS, Array.isArray],
    [KEY_OFFLINE_CHECKPOINT, (v) => isObject(v) && typeof (v as Legacy).tempId === 'string'],
  ];
  for (const [key, readable] of checks) {
    const raw = store.getItem(key);
    if (raw !== null && !readable(parse(raw))) out.push(key);
  }
  return out;
}
