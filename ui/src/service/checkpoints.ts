// Checkpoints of running offline sessions (kind "checkpoints" of the
// RecordStore, keyed by temporary id): each running offline session is
// stored as it would be queued if it stopped now, at its start and every few
// seconds, so a kill or a closed window loses at most the time since the last
// write. Several can exist (one per offline session of this profile that has
// not been queued yet).
//
// Recovery queues every checkpoint except the running session's own as a
// session ending at its last write; a checkpoint is removed only once its
// session is stored in the queue (or was already queued). A checkpoint of no
// time at all (killed before its first 5 s) is removed without queueing.

import type { OfflineQueue } from './offlineQueue';
import type { StoredRecord, RecordStore } from './recordStore';
import type { QueuedSession } from './types';

export function checkpointRecordId(tempId: string): string {
  return 'checkpoint-' + tempId;
}

type CheckpointRecord = QueuedSession & StoredRecord;

export class Checkpoints {
  constructor(private readonly records: RecordStore) {}

  /** Writes (or rewrites) the checkpoint of a running offline session; false when refused. */
  write(session: QueuedSession): Promise<boolean> {
    return this.records.put<CheckpointRecord>('checkpoints', { ...session, recordId: checkpointRecordId(session.tempId) });
  }

  list(): QueuedSession[] {
    return this.records
      .list<CheckpointRecord>('checkpoints')
      .filter((c) => typeof c.tempId === 'string' && typeof c.startTime === 'string' && typeof c.endTime === 'string');
  }

  /** Removes the checkpoint; a refused write of it no longer matters once its session has ended. */
  async remove(tempId: string): Promise<boolean> {
    const removed = await this.records.remove('checkpoints', checkpointRecordId(tempId));
    if (removed && this.records.count('checkpoints') === 0) this.records.forgetRefusal('checkpoints');
    return removed;
  }

  /**
   * Queues every checkpoint left behind (all but `runningTempId`'s). Resolves
   * true when every one of them is now in the queue.
   */
  async recover(
    queue: Pick<OfflineQueue, 'queueSession' | 'getQueuedSessions'> & Partial<Pick<OfflineQueue, 'mappedId'>>,
    runningTempId: string | null,
    now: number,
  ): Promise<boolean> {
    let all = true;
    for (const c of this.list()) {
      if (c.tempId === runningTempId) continue;
      // Queued already, or sent already (its temporary id has a service id): never a second time.
      const queued = queue.getQueuedSessions().some((s) => s.tempId === c.tempId) || queue.mappedId?.(c.tempId) !== undefined;
      // Killed before its first second was written: there is no time to report
      // (the service refuses an entry that ends where it starts).
      const empty = !(c.durationSeconds > 0);
      if (!queued && !empty) {
        console.log('[Offline Sync] Recovered offline work session (' + c.tempId + ') left running.');
        const { recordId: _recordId, seq: _seq, ...session } = c as CheckpointRecord;
        if (!(await queue.queueSession({ ...session, queuedAt: now }))) {
          all = false;
          continue;
        }
      }
      if (!(await this.remove(c.tempId))) all = false;
    }
    return all;
  }
}
