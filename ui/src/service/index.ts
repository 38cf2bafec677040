// Service access for the interface: the REST client, the offline queue, the
// sign-in rules, the native bridge façade, Google sign-in and LocalStore.
//
// Boot (ui/src/main.tsx), before the first render:
//
//   const services = await createServices();   // loads LocalStore from IndexedDB
//   const controller = createSessionController(services, shell);
//   render(<App controller={controller} actions={...} path={...} />);
//
// `createServices()` wires the one shared instance of each object for the
// app. Tests build fresh instances with the classes' constructors and their
// dependencies (store, fetch transport, clock, timers, network indication,
// shell port) instead.
//
// Outside the tracker shell (a browser, the dev server) there is no
// credential protection: "auth_token" and the hosted sign-in's session are then
// kept in memory only (never on disk in readable form), so a reload asks for
// sign-in again. NativeBridge falls back to simulated values there.

import { ApiClient } from './apiClient';
import { systemClock, systemNetwork, type Clock, type NetworkIndication } from './environment';
import { adoptReadableHostedSession } from './hostedSession';
import { LocalStore, type StoreBackend } from './localStore';
import { NativeBridge, type ShellPort } from './nativeBridge';
import { OfflineQueue } from './offlineQueue';
import { RecordStore, type RecordBackend } from './recordStore';
import { migrateLegacyRecords } from './recordMigration';
import { StopOutbox } from './stopOutbox';
import { Checkpoints } from './checkpoints';
import { ServiceReachability } from './reachability';
import { storedAccount } from './account';
import { shellPort } from './shellPort';

export * from './types';
export {
  ApiClient,
  ApiError,
  TransportError,
  KEY_ORG,
  KEY_SERVER_URL,
  KEY_TOKEN,
  KEY_USER,
  REQUEST_TIMEOUT_MS,
  UPLOAD_TIMEOUT_MS,
  failureText,
  isRetryableUploadStatus,
  type ApiClientOptions,
  type CheckedRead,
  type StopReply,
  type HeaderSet,
  type KeyValueStore,
  type Reply,
} from './apiClient';
export {
  RecordStore,
  IndexedDbRecordBackend,
  MemoryRecordBackend,
  RECORD_KINDS,
  newRecordId,
  ownedBy,
  type Owner,
  type RecordBackend,
  type RecordKind,
  type StoredRecord,
} from './recordStore';
export { StopOutbox, stopFate, stopRecordId, type PendingStop, type StopApi, type StopFate } from './stopOutbox';
export { Checkpoints, checkpointRecordId } from './checkpoints';
export { migrateLegacyRecords, unreadableLegacyLists, KEY_OFFLINE_CHECKPOINT, KEY_PENDING_STOPS } from './recordMigration';
export { storedAccount } from './account';
export { ServiceReachability, SERVER_ERROR_RUN, withReachability, type RequestOutcome, type StatusFeed } from './reachability';
export {
  OfflineQueue,
  findSessionEntry,
  isTemporaryId,
  MATCH_TOLERANCE_MS,
  ACTIVITY_CAP,
  SCREENSHOT_BYTES,
  BATCH_SAMPLES,
  TEXT_REPLACING,
  KEY_ACTIVITIES,
  KEY_ID_MAP,
  KEY_SCREENSHOTS,
  KEY_SESSIONS,
  TEMP_ID_PREFIX,
  type FlushApi,
  type OfflineQueueOptions,
  type SyncListener,
} from './offlineQueue';
export {
  TERMS_VERSION,
  SITE_PAGES,
  SIGN_IN_FALLBACK_TEXT,
  ACCEPTANCE_FALLBACK_TEXT,
  requiresLegalAcceptance,
  readStoredUser,
  hasStoredToken,
  storeSignIn,
  storeUser,
  signInWithPassword,
  acceptLegalTerms,
  signOut,
  type SignInOutcome,
  type AcceptanceOutcome,
  type PasswordSignInDeps,
} from './signIn';
export { NativeBridge, PLACEHOLDER_APP, FALLBACK_APP, CAPTURE_EMPTY, type NativeBridgeOptions, type ShellPort } from './nativeBridge';
export { drawPlaceholderScreenshot } from './placeholderScreenshot';
export {
  CALLBACK_PATH,
  OAuthCallbackFlow,
  adoptReadableHostedSession,
  getHostedAuthClient,
  hostedAuthConfig,
  hostedAuthOptions,
  readableSessionKey,
  isGoogleSignInOffered,
  redirectUrlFor,
  startGoogleSignIn,
  type HostedAuthClient,
  type HostedAuthConfig,
  type OAuthCallbackDeps,
  type OAuthCallbackState,
} from './googleSignIn';
export {
  LocalStore,
  IndexedDbBackend,
  MemoryBackend,
  CREDENTIAL_KEY,
  HOSTED_SESSION_KEY,
  HOSTED_SESSION_KEYS,
  isCredentialKey,
  noProtection,
  type LocalStoreOptions,
  type SecretProtector,
  type StoreBackend,
  type StoredValue,
} from './localStore';
export {
  systemClock,
  systemFetch,
  systemNetwork,
  systemTimers,
  type Clock,
  type FetchTransport,
  type NetworkIndication,
  type Timers,
} from './environment';

/** The shared service objects of the app. */
export interface Services {
  store: LocalStore;
  api: ApiClient;
  records: RecordStore;
  queue: OfflineQueue;
  stops: StopOutbox;
  checkpoints: Checkpoints;
  native: NativeBridge;
  network: NetworkIndication;
  clock: Clock;
  /** Whether the service answers its requests (the header's Offline state). */
  reachability: ServiceReachability;
}

export interface CreateServicesOptions {
  shell?: ShellPort;
  backend?: StoreBackend;
  recordBackend?: RecordBackend;
}

/**
 * Builds the app's shared objects: NativeBridge first (it protects the
 * credential), then LocalStore loaded from IndexedDB, then ApiClient (which
 * reads the stored credentials at once), the record store (legacy queue
 * lists migrated into it), OfflineQueue, StopOutbox and the checkpoints.
 */
export async function createServices(options: CreateServicesOptions = {}): Promise<Services> {
  const native = new NativeBridge({ shell: options.shell ?? shellPort });
  // The two databases open side by side: neither reads the other.
  const [store, records] = await Promise.all([
    LocalStore.load({ backend: options.backend, protector: native.secretProtector() }).then(async (loaded) => {
      await adoptReadableHostedSession(loaded);
      return loaded;
    }),
    RecordStore.open(options.recordBackend),
  ]);
  const reachability = new ServiceReachability();
  const api = new ApiClient({ store, onOutcome: (outcome) => reachability.observe(outcome) });
  // Records of earlier builds move into the record store once, before anything reads the queue.
  await migrateLegacyRecords(store, records);
  const account = () => storedAccount(store);
  const queue = new OfflineQueue({ records, account, network: systemNetwork });
  const stops = new StopOutbox({ records, api, account });
  const checkpoints = new Checkpoints(records);
  return { store, api, records, queue, stops, checkpoints, native, network: systemNetwork, clock: systemClock, reachability };
}
