// RecordStore over IndexedDB (fake-indexeddb in Node): a list of records
// written in one transaction is there whole after a reopen, images apart,
// or not at all when one of them cannot be stored.

import { IDBFactory } from 'fake-indexeddb';
import { describe, expect, it } from 'vitest';
import { IndexedDbRecordBackend, RecordStore, type StoredRecord } from '../../src/service/recordStore';
import { captureConsole } from '../support/serviceFakes';

const shots = (n: number) =>
  Array.from({ length: n }, (_, i) => ({
    record: { recordId: 'shot-' + i, timeEntryId: 'e1', queuedAt: i } as StoredRecord,
    image: 'data:image/jpeg;base64,' + 'A'.repeat(1000) + i,
  }));

describe('many records in one write', () => {
  it('stores every record and image of the list, in order, and they are there after a reopen', async () => {
    const factory = new IDBFactory();
    const store = await RecordStore.open(new IndexedDbRecordBackend(factory, 'records-all'));
    expect(await store.putAll('screenshots', shots(30))).toBe(true);
    expect(store.count('screenshots')).toBe(30);

    const reopened = await RecordStore.open(new IndexedDbRecordBackend(factory, 'records-all'));
    const list = reopened.list<StoredRecord & { queuedAt: number }>('screenshots');
    expect(list.map((r) => r.queuedAt)).toEqual(Array.from({ length: 30 }, (_, i) => i));
    expect(await reopened.getImage('shot-29')).toBe(shots(30)[29]!.image);
    // The next single write comes after the list in creation order.
    expect(await reopened.put('screenshots', { recordId: 'later' })).toBe(true);
    expect(reopened.list('screenshots').at(-1)!.recordId).toBe('later');
  });

  it('keeps none of the list when one record cannot be stored, and says so', async () => {
    const log = captureConsole();
    try {
      const factory = new IDBFactory();
      const store = await RecordStore.open(new IndexedDbRecordBackend(factory, 'records-none'));
      const items = [...shots(3), { record: { timeEntryId: 'e1' } as unknown as StoredRecord }];
      expect(await store.putAll('screenshots', items)).toBe(false);
      expect(store.count('screenshots')).toBe(0);
      expect(store.storageRefused).toBe(true);
      expect(log.lines.join('\n')).toContain('refused 4 screenshots records');
      const reopened = await RecordStore.open(new IndexedDbRecordBackend(factory, 'records-none'));
      expect(reopened.count('screenshots')).toBe(0);
      expect(await reopened.getImage('shot-0')).toBeNull();
    } finally {
      log.restore();
    }
  });
});
