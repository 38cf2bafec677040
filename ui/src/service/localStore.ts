// LocalStore: the interface's persistent key-value store (text keys, text
// values), kept in the web view's per-user profile.
//
// Reads are synchronous, from an in-memory mirror that `LocalStore.load()`
// fills from IndexedDB before the first render. A write updates the mirror at
// once and is persisted in the order the writes were made; its promise
// resolves true once the value is stored and false when the store refused it
// (it never rejects, so no caller can mistake a refusal for success by
// forgetting a catch). When the store refuses a write, the mirror goes back to the last stored value of that key
// (unless a later write of the same key is already on its way), so a refused
// write leaves the key as it was. IndexedDB is used instead of localStorage
// because the offline queue must hold 25 full-resolution screenshots, far more
// than localStorage's few megabytes per origin.
//
// Credential keys are never written in readable form: "auth_token" (the
// service's bearer token) and the hosted sign-in's session (it holds a
// refresh token), stored under HOSTED_SESSION_KEY and keys beginning with it
// followed by "-". Each is persisted as { protected: <text> }, the text coming
// from the native protect_secret command; at load it is opened with
// unprotect_secret. A value that cannot be opened reads as missing. A value
// found stored readable (from an older build) is accepted and stored again
// protected. When no protection is available (outside the shell, or the
// native command fails, e.g. without a Secret Service) the value lives in
// memory only: any copy on disk is removed, and the user signs in again after
// a restart. The warning printed then never contains the value.
import { openDatabase, requestResult, transactionDone } from './indexedDb';

export const CREDENTIAL_KEY = 'auth_token';
export const HOSTED_SESSION_KEY = 'hosted_auth_session';
/** Every key the hosted-auth client may write: the session, a code verifier, the user. */
export const HOSTED_SESSION_KEYS: readonly string[] = [
  HOSTED_SESSION_KEY,
  HOSTED_SESSION_KEY + '-code-verifier',
  HOSTED_SESSION_KEY + '-user',
];

/** True for the keys whose values are credentials, kept protected at rest. */
export function isCredentialKey(key: string): boolean {
  return key === CREDENTIAL_KEY || key === HOSTED_SESSION_KEY || key.startsWith(HOSTED_SESSION_KEY + '-');
}

/** What the backend holds for one key: readable text or a protected credential. */
export type StoredValue = string | { protected: string };

export interface StoreBackend {
  loadAll(): Promise<Map<string, StoredValue>>;
  put(key: string, value: StoredValue): Promise<void>;
  delete(key: string): Promise<void>;
}

/** Protection of the credential at rest (the native protect/unprotect commands). */
export interface SecretProtector {
  /** Quick test: false when protection cannot work at all (outside the shell). */
  available(): boolean;
  protect(plain: string): Promise<string>;
  unprotect(protectedText: string): Promise<string>;
}

export const noProtection: SecretProtector = {
  available: () => false,
  protect: () => Promise.reject(new Error('credential protection is not available')),
  unprotect: () => Promise.reject(new Error('credential protection is not available')),
};

export interface LocalStoreOptions {
  backend?: StoreBackend;
  protector?: SecretProtector;
}

const DB_NAME = 'kestrova-local-store';
const OBJECT_STORE = 'entries';

/** IndexedDB backend: one object store, key → StoredValue. */
export class IndexedDbBackend implements StoreBackend {
  private db: Promise<IDBDatabase> | null = null;

  constructor(
    private readonly factory: IDBFactory = globalThis.indexedDB,
    private readonly dbName: string = DB_NAME,
  ) {}

  private open(): Promise<IDBDatabase> {
    if (!this.db) {
      this.db = openDatabase(this.factory, this.dbName, (db) => {
        if (!db.objectStoreNames.contains(OBJECT_STORE)) db.createObjectStore(OBJECT_STORE);
      });
    }
    return this.db;
  }

  async loadAll(): Promise<Map<string, StoredValue>> {
    const db = await this.open();
    const tx = db.transaction(OBJECT_STORE, 'readonly');
    const os = tx.objectStore(OBJECT_STORE);
    const [keys, values] = await Promise.all([requestResult(os.getAllKeys()), requestResult(os.getAll())]);
    const out = new Map<string, StoredValue>();
    keys.forEach((k, i) => {
      const v = values[i] as unknown;
      if (typeof k !== 'string') return;
      if (typeof v === 'string') out.set(k, v);
      else if (v && typeof v === 'object' && typeof (v as { protected?: unknown }).protected === 'string') {
        out.set(k, { protected: (v as { protected: string }).protected });
      }
    });
    return out;
  }

  async put(key: string, value: StoredValue): Promise<void> {
    const db = await this.open();
    const tx = db.transaction(OBJECT_STORE, 'readwrite');
    tx.objectStore(OBJECT_STORE).put(value, key);
    await transactionDone(tx);
  }

  async delete(key: string): Promise<void> {
    const db = await this.open();
    const tx = db.transaction(OBJECT_STORE, 'readwrite');
    tx.objectStore(OBJECT_STORE).delete(key);
    await transactionDone(tx);
  }
}

/** Backend that keeps nothing beyond the process (tests, or no IndexedDB at all). */
export class MemoryBackend implements StoreBackend {
  readonly data = new Map<string, StoredValue>();
  async loadAll() {
    return new Map(this.data);
  }
  async put(key: string, value: StoredValue) {
    this.data.set(key, typeof value === 'string' ? value : { ...value });
  }
  async delete(key: string) {
    this.data.delete(key);
  }
}

function describe(err: unknown, secret: string | null): string {
  const text = err instanceof Error ? err.message : String(err);
  if (!secret || !text.includes(secret)) return text;
  // Never print the credential: mask it, or withhold a text it cannot be masked in.
  return secret.length >= 8 ? text.split(secret).join('[hidden]') : 'reason withheld';
}

export class LocalStore {
  private readonly mirror = new Map<string, string>();
  /** Last value known to be stored, per key (null: not stored). */
  private readonly durable = new Map<string, string | null>();
  private readonly latestWrite = new Map<string, number>();
  private writeSeq = 0;
  private chain: Promise<void> = Promise.resolve();
  private warnedMemoryOnly = false;

  private constructor(
    private readonly backend: StoreBackend,
    private readonly protector: SecretProtector,
  ) {}

  /**
   * Loads every stored key into the mirror. Call once and await it before the
   * first render; a store that cannot be opened yields an empty mirror backed
   * by memory only (logged).
   */
  static async load(options: LocalStoreOptions = {}): Promise<LocalStore> {
    let backend = options.backend;
    if (!backend) {
      backend = typeof globalThis.indexedDB !== 'undefined' ? new IndexedDbBackend() : new MemoryBackend();
    }
    const store = new LocalStore(backend, options.protector ?? noProtection);
    let entries: Map<string, StoredValue>;
    try {
      entries = await backend.loadAll();
    } catch (err) {
      console.error('[LocalStore] Could not open the stored values; using memory only:', describe(err, null));
      const fallback = new LocalStore(new MemoryBackend(), options.protector ?? noProtection);
      return fallback;
    }
    const readableCredentials: [string, string][] = [];
    for (const [key, value] of entries) {
      if (typeof value === 'string') {
        store.mirror.set(key, value);
        store.durable.set(key, value);
        if (isCredentialKey(key)) readableCredentials.push([key, value]);
      } else if (isCredentialKey(key)) {
        try {
          const plain = await store.protector.unprotect(value.protected);
          store.mirror.set(key, plain);
          store.durable.set(key, plain);
        } catch {
          // Another user's value, a damaged value or no key: reads as missing.
        }
      }
    }
    for (const [key, value] of readableCredentials) {
      // Found readable: keep it, and replace the stored copy by a protected one.
      void store.persist(key, value, ++store.writeSeq).catch(() => {});
    }
    return store;
  }

  getItem(key: string): string | null {
    return this.mirror.has(key) ? (this.mirror.get(key) as string) : null;
  }

  keys(): string[] {
    return [...this.mirror.keys()];
  }

  /** Sets the value now; resolves true once it is stored, false if the store refused it. */
  setItem(key: string, value: string): Promise<boolean> {
    const text = String(value);
    this.mirror.set(key, text);
    const seq = ++this.writeSeq;
    this.latestWrite.set(key, seq);
    return this.stored(key, this.persist(key, text, seq));
  }

  /** Removes the key now; resolves true once the removal is stored, false if it was refused. */
  removeItem(key: string): Promise<boolean> {
    this.mirror.delete(key);
    const seq = ++this.writeSeq;
    this.latestWrite.set(key, seq);
    return this.stored(key, this.persist(key, null, seq));
  }

  private stored(key: string, write: Promise<void>): Promise<boolean> {
    return write.then(
      () => true,
      (err) => {
        console.error('[LocalStore] The store refused the write of ' + key + ':', describe(err, this.mirror.get(CREDENTIAL_KEY) ?? null));
        return false;
      },
    );
  }

  /** Resolves when every write made so far has settled. */
  whenIdle(): Promise<void> {
    return this.chain;
  }

  private persist(key: string, value: string | null, seq: number): Promise<void> {
    const run = async () => {
      try {
        if (value === null) await this.backend.delete(key);
        else if (isCredentialKey(key)) await this.persistCredential(key, value);
        else await this.backend.put(key, value);
        this.durable.set(key, value);
      } catch (err) {
        if (this.latestWrite.get(key) === seq) {
          const previous = this.durable.get(key);
          if (previous === undefined || previous === null) this.mirror.delete(key);
          else this.mirror.set(key, previous);
        }
        throw err;
      }
    };
    const result = this.chain.then(run);
    this.chain = result.catch(() => {});
    return result;
  }

  private async persistCredential(key: string, token: string): Promise<void> {
    let protectedText: string | null = null;
    let reason: unknown = 'not running inside the tracker';
    if (this.protector.available()) {
      try {
        protectedText = await this.protector.protect(token);
      } catch (err) {
        reason = err;
      }
    }
    if (protectedText !== null) {
      await this.backend.put(key, { protected: protectedText });
      return;
    }
    // No protection: the token stays in memory only; no copy may remain on disk.
    if (!this.warnedMemoryOnly) {
      this.warnedMemoryOnly = true;
      console.warn(
        '[LocalStore] Credential protection is unavailable (' +
          describe(reason, token) +
          '); the sign-in token is kept in memory only and must be entered again after a restart.',
      );
    }
    await this.backend.delete(key);
  }
}
