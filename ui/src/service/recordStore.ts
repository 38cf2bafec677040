// RecordStore: the proof-of-work records that wait for the service, one
// record per entry, kept in IndexedDB object stores by kind and keyed by a
// record id.
//
// Why records and not lists: a record leaves the store the moment the
// service has taken it, so a kill at any moment repeats at most the one
// record that was on the wire; and queueing or sending one record writes only
// that record (a list would be rewritten whole, images included, on every
// change).
//
// Reads are synchronous from an in-memory index that `open()` fills before
// the first use; the index holds every record except the screenshot images,
// which stay in their own object store and are read only when one is sent.
// Writes go to IndexedDB first; the index changes only once the write is
// stored, so what the index shows is what survives a kill. Every write
// resolves true when stored and false when the store refused it (never
// rejects). A refusal is remembered as `storageRefused` (cleared once a write
// of the same kind is stored) and told to the listeners, so the window can
// show it.
//
// Ownership: every record carries `userId` and `orgId`, the account it was
// made under (absent only on records migrated from a build that did not know
// accounts while nobody was signed in; those wait until a user claims them).
import { openDatabase, requestResult, transactionDone } from './indexedDb';

export type RecordKind = 'sessions' | 'activities' | 'screenshots' | 'stops' | 'checkpoints' | 'idmap';

export const RECORD_KINDS: readonly RecordKind[] = ['sessions', 'activities', 'screenshots', 'stops', 'checkpoints', 'idmap'];

/** The account a record was made under. */
export interface Owner {
  userId: string;
  orgId: string;
}

export interface StoredRecord {
  recordId: string;
  /** Order of creation, oldest first; assigned by the store when missing. */
  seq?: number;
  userId?: string;
  orgId?: string;
}

/**
 * True when the record belongs to `owner`. A record without an owner (made
 * by an earlier build while nobody was signed in) belongs to nobody: it waits
 * until a signed-in user claims it (OfflineQueue.claimUnowned).
 */
export function ownedBy(record: StoredRecord, owner: Owner): boolean {
  if (isUnowned(record)) return false;
  return record.userId === owner.userId && record.orgId === owner.orgId;
}

export function isUnowned(record: StoredRecord): boolean {
  return record.userId === undefined || record.userId === null;
}

export interface RecordBackend {
  /** Every record of every kind (screenshots without their images). */
  loadAll(): Promise<Map<RecordKind, StoredRecord[]>>;
  /** Stores the record, and for screenshots its image in the same transaction (undefined keeps the stored image). */
  put(kind: RecordKind, record: StoredRecord, image?: string): Promise<void>;
  /** Stores every record (and screenshot image) of the list in one transaction: all of them or none. */
  putAll(kind: RecordKind, items: ReadonlyArray<{ record: StoredRecord; image?: string }>): Promise<void>;
  /** Removes the record (and a screenshot's image). */
  delete(kind: RecordKind, recordId: string): Promise<void>;
  getImage(recordId: string): Promise<string | null>;
}

const DB_NAME = 'kestrova-records';
const IMAGES = 'images';

/** One object store per kind (key path `recordId`) plus one for the screenshot images. */
export class IndexedDbRecordBackend implements RecordBackend {
  private db: Promise<IDBDatabase> | null = null;

  constructor(
    private readonly factory: IDBFactory = globalThis.indexedDB,
    private readonly dbName: string = DB_NAME,
  ) {}

  private open(): Promise<IDBDatabase> {
    if (!this.db) {
      this.db = openDatabase(this.factory, this.dbName, (db) => {
        for (const kind of RECORD_KINDS) {
          if (!db.objectStoreNames.contains(kind)) db.createObjectStore(kind, { keyPath: 'recordId' });
        }
        if (!db.objectStoreNames.contains(IMAGES)) db.createObjectStore(IMAGES);
      });
    }
    return this.db;
  }

  async loadAll(): Promise<Map<RecordKind, StoredRecord[]>> {
    const db = await this.open();
    const tx = db.transaction([...RECORD_KINDS], 'readonly');
    const out = new Map<RecordKind, StoredRecord[]>();
    await Promise.all(
      RECORD_KINDS.map(async (kind) => {
        const all = (await requestResult(tx.objectStore(kind).getAll())) as unknown[];
        out.set(
          kind,
          all.filter((r): r is StoredRecord => !!r && typeof r === 'object' && typeof (r as StoredRecord).recordId === 'string'),
        );
      }),
    );
    return out;
  }

  async put(kind: RecordKind, record: StoredRecord, image?: string): Promise<void> {
    const db = await this.open();
    const withImage = kind === 'screenshots' && image !== undefined;
    const tx = db.transaction(withImage ? [kind, IMAGES] : [kind], 'readwrite');
    tx.objectStore(kind).put(record);
    if (withImage) tx.objectStore(IMAGES).put(image, record.recordId);
    await transactionDone(tx);
  }

  async putAll(kind: RecordKind, items: ReadonlyArray<{ record: StoredRecord; image?: string }>): Promise<void> {
    if (items.length === 0) return;
    const db = await this.open();
    const tx = db.transaction(kind === 'screenshots' ? [kind, IMAGES] : [kind], 'readwrite');
    const records = tx.objectStore(kind);
    const images = kind === 'screenshots' ? tx.objectStore(IMAGES) : null;
    const done = transactionDone(tx);
    try {
      for (const { record, image } of items) {
        records.put(record);
        if (images && image !== undefined) images.put(image, record.recordId);
      }
    } catch (err) {
      // A record the store cannot take: none of the list is kept.
      tx.abort();
      await done.catch(() => undefined);
      throw err;
    }
    await done;
  }

  async delete(kind: RecordKind, recordId: string): Promise<void> {
    const db = await this.open();
    const tx = db.transaction(kind === 'screenshots' ? [kind, IMAGES] : [kind], 'readwrite');
    tx.objectStore(kind).delete(recordId);
    if (kind === 'screenshots') tx.objectStore(IMAGES).delete(recordId);
    await transactionDone(tx);
  }

  async getImage(recordId: string): Promise<string | null> {
    const db = await this.open();
    const tx = db.transaction(IMAGES, 'readonly');
    const value = (await requestResult(tx.objectStore(IMAGES).get(recordId))) as unknown;
    return typeof value === 'string' ? value : null;
  }
}

/** Keeps records for the life of the process only (tests, or no IndexedDB at all). */
export class MemoryRecordBackend implements RecordBackend {
  readonly data = new Map<RecordKind, Map<string, StoredRecord>>();
  readonly images = new Map<string, string>();

  async loadAll(): Promise<Map<RecordKind, StoredRecord[]>> {
    const out = new Map<RecordKind, StoredRecord[]>();
    for (const kind of RECORD_KINDS) out.set(kind, [...(this.data.get(kind)?.values() ?? [])].map((r) => ({ ...r })));
    return out;
  }

  async put(kind: RecordKind, record: StoredRecord, image?: string): Promise<void> {
    let m = this.data.get(kind);
    if (!m) this.data.set(kind, (m = new Map()));
    m.set(record.recordId, JSON.parse(JSON.stringify(record)) as StoredRecord);
    if (kind === 'screenshots' && image !== undefined) this.images.set(record.recordId, image);
  }

  async putAll(kind: RecordKind, items: ReadonlyArray<{ record: StoredRecord; image?: string }>): Promise<void> {
    for (const { record, image } of items) await this.put(kind, record, image);
  }

  async delete(kind: RecordKind, recordId: string): Promise<void> {
    this.data.get(kind)?.delete(recordId);
    if (kind === 'screenshots') this.images.delete(recordId);
  }

  async getImage(recordId: string): Promise<string | null> {
    return this.images.get(recordId) ?? null;
  }
}

function errorText(err: unknown): string {
  if (err instanceof Error) return err.name && err.name !== 'Error' ? err.name + ': ' + err.message : err.message;
  return String(err);
}

export class RecordStore {
  private readonly index = new Map<RecordKind, Map<string, StoredRecord>>();
  private readonly listeners = new Set<() => void>();
  private nextSeq = 1;
  /** Kinds whose last write was refused. */
  private readonly refused = new Set<RecordKind>();

  /**
   * False when the store on disk could not be opened (a newer database
   * version after a downgrade, a damaged or full profile): records then live
   * in memory for this run only, `storageRefused` stays true so the window
   * says so, and nothing that exists only on disk elsewhere may be removed
   * on the strength of a write here.
   */
  readonly onDisk: boolean;

  private constructor(
    private readonly backend: RecordBackend,
    onDisk = true,
  ) {
    this.onDisk = onDisk;
    for (const kind of RECORD_KINDS) this.index.set(kind, new Map());
  }

  /** Loads the index; a store that cannot be opened yields an empty one kept in memory only (logged, and `onDisk` false). */
  static async open(backend?: RecordBackend): Promise<RecordStore> {
    const chosen =
      backend ?? (typeof globalThis.indexedDB !== 'undefined' ? new IndexedDbRecordBackend() : new MemoryRecordBackend());
    let loaded: Map<RecordKind, StoredRecord[]>;
    try {
      loaded = await chosen.loadAll();
    } catch (err) {
      console.error('[Offline Sync] Could not open the stored records; keeping them in memory only:', errorText(err));
      return new RecordStore(new MemoryRecordBackend(), false);
    }
    const store = new RecordStore(chosen);
    for (const kind of RECORD_KINDS) {
      const records = [...(loaded.get(kind) ?? [])].sort((a, b) => (a.seq ?? 0) - (b.seq ?? 0));
      const m = store.index.get(kind)!;
      for (const r of records) {
        m.set(r.recordId, r);
        if (typeof r.seq === 'number' && r.seq >= store.nextSeq) store.nextSeq = r.seq + 1;
      }
    }
    return store;
  }

  /** Called after every change of the stored records or of `storageRefused`. */
  onChange(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  /** The last write of some kind was refused (for example a full quota); false again once that kind stores a write. */
  get storageRefused(): boolean {
    return !this.onDisk || this.refused.size > 0;
  }

  /**
   * Clears the refusal of a kind once nothing refused of it is left to keep
   * (for example the checkpoint of a session that has ended since).
   */
  forgetRefusal(kind: RecordKind): void {
    if (this.refused.delete(kind)) this.emit();
  }

  /** The records of a kind, oldest first (screenshots without images). */
  list<T extends StoredRecord>(kind: RecordKind): T[] {
    return [...this.index.get(kind)!.values()] as T[];
  }

  get<T extends StoredRecord>(kind: RecordKind, recordId: string): T | undefined {
    return this.index.get(kind)!.get(recordId) as T | undefined;
  }

  count(kind: RecordKind, filter?: (r: StoredRecord) => boolean): number {
    const m = this.index.get(kind)!;
    if (!filter) return m.size;
    let n = 0;
    for (const r of m.values()) if (filter(r)) n++;
    return n;
  }

  /** The oldest record of a kind, if any. */
  oldest<T extends StoredRecord>(kind: RecordKind): T | undefined {
    const first = this.index.get(kind)!.values().next();
    return first.done ? undefined : (first.value as T);
  }

  /**
   * Stores (or replaces) a record; a screenshot's image goes with it.
   * Resolves true once stored, false when the store refused it.
   */
  async put<T extends StoredRecord>(kind: RecordKind, record: T, image?: string): Promise<boolean> {
    const m = this.index.get(kind)!;
    const existing = m.get(record.recordId);
    const full: T = { ...record, seq: record.seq ?? existing?.seq ?? this.nextSeq++ };
    try {
      await this.backend.put(kind, full, image);
    } catch (err) {
      console.error('[Offline Sync] The store refused a ' + kind + ' record:', errorText(err));
      this.refused.add(kind);
      this.emit();
      return false;
    }
    m.set(full.recordId, full);
    this.refused.delete(kind);
    this.emit();
    return true;
  }

  /**
   * Stores (or replaces) many records of one kind in one write: every one of
   * them or, when the store refuses, none. One transaction instead of one per
   * record: a commit costs the same for one record as for hundreds.
   */
  async putAll<T extends StoredRecord>(kind: RecordKind, items: ReadonlyArray<{ record: T; image?: string }>): Promise<boolean> {
    if (items.length === 0) return true;
    const m = this.index.get(kind)!;
    const full = items.map(({ record, image }) => ({
      record: { ...record, seq: record.seq ?? m.get(record.recordId)?.seq ?? this.nextSeq++ } as T,
      image,
    }));
    try {
      await this.backend.putAll(kind, full);
    } catch (err) {
      console.error('[Offline Sync] The store refused ' + items.length + ' ' + kind + ' records:', errorText(err));
      this.refused.add(kind);
      this.emit();
      return false;
    }
    for (const { record } of full) m.set(record.recordId, record);
    this.refused.delete(kind);
    this.emit();
    return true;
  }

  /** Removes a record; true once the removal is stored (a missing record counts as removed). */
  async remove(kind: RecordKind, recordId: string): Promise<boolean> {
    const m = this.index.get(kind)!;
    if (!m.has(recordId)) return true;
    try {
      await this.backend.delete(kind, recordId);
    } catch (err) {
      console.error('[Offline Sync] The store refused to remove a ' + kind + ' record:', errorText(err));
      return false;
    }
    m.delete(recordId);
    this.emit();
    return true;
  }

  /** A queued screenshot's JPEG data URL, read from its own object store. */
  async getImage(recordId: string): Promise<string | null> {
    try {
      return await this.backend.getImage(recordId);
    } catch (err) {
      console.error('[Offline Sync] Could not read a queued screenshot:', errorText(err));
      return null;
    }
  }

  private emit(): void {
    for (const l of [...this.listeners]) l();
  }
}

/** A new record id: time plus randomness, unique within one profile. */
export function newRecordId(prefix: string, nowMs: number, random: () => number = Math.random): string {
  return prefix + '-' + nowMs.toString(36) + '-' + Math.floor(random() * 2 ** 48).toString(36);
}
