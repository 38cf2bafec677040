// Types of testing.mjs, for test files written in TypeScript.

export declare const DEMO_PASSWORD: string;

export interface DemoAccount {
  email: string;
  fullName: string;
}

export declare const DEMO: {
  password: string;
  orgId: string;
  otherOrgId: string;
  accepted: DemoAccount;
  olderTerms: DemoAccount;
  noTerms: DemoAccount;
  otherOrg: DemoAccount;
  projects: {
    websiteRedesign: string;
    payrollMigration: string;
    internalTools: string;
    contractReview: string;
    mobileAppQa: string;
  };
};

export type FaultMode = "drop" | "error" | "empty" | "not-json" | "delay" | "stored-drop" | "stored-delay";

export interface FaultOptions {
  mode: FaultMode;
  count?: number;
  status?: number;
  delayMs?: number;
  body?: unknown;
}

export interface ReplyOptions {
  /** Any JSON value, null included; sent in place of the route's own reply body. */
  body: unknown;
  /** Replaces the route's own status when given. */
  status?: number;
  count?: number;
}

export interface ReceivedRequest {
  seq: number;
  at: string;
  server: "api" | "auth";
  method: string;
  path: string;
  headers: Record<string, string>;
  body: any;
  fault?: FaultMode;
}

export interface Identity {
  email: string;
  fullName?: string;
  error?: string;
  errorDescription?: string;
}

export interface SignedIn {
  token: string;
  orgId: string;
  user: Record<string, any>;
  organization: Record<string, any>;
  headers: Record<string, string>;
}

export interface RunningService {
  url: string;
  apiBase: string;
  authUrl?: string;
  authCertificatePem?: string;
  pid: number | undefined;
  control: {
    fail(route: string, options: FaultOptions): Promise<unknown>;
    clearFaults(): Promise<unknown>;
    reply(route: string, options: ReplyOptions): Promise<unknown>;
    clearReplies(): Promise<unknown>;
    received(since?: number): Promise<ReceivedRequest[]>;
    clear(): Promise<unknown>;
    reset(): Promise<unknown>;
    setNextIdentity(identity: Identity): Promise<unknown>;
    state(): Promise<any>;
  };
  login(email?: string, password?: string): Promise<SignedIn>;
  stop(): Promise<void>;
  output(): string;
}

export declare function startService(options?: {
  withAuth?: boolean;
  dataDir?: string;
  port?: number;
  timeoutMs?: number;
}): Promise<RunningService>;
