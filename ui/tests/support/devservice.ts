// Starts a private substitute service (devservice/testing.mjs) for a test
// file, building it first when its dist/ is missing, and gives it a type.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const DEVSERVICE = resolve(dirname(fileURLToPath(import.meta.url)), '../../../devservice');

export interface ReceivedRequest {
  seq: number;
  server: 'api' | 'auth';
  method: string;
  path: string;
  headers: Record<string, string>;
  /** Parsed JSON body, raw text when not JSON, null when empty. */
  body: unknown;
  fault?: string;
}

export interface FaultOptions {
  mode: 'drop' | 'error' | 'empty' | 'not-json' | 'delay';
  count?: number;
  status?: number;
  delayMs?: number;
  body?: unknown;
}

export interface Session {
  token: string;
  orgId: string;
  user: Record<string, unknown>;
  organization: Record<string, unknown>;
  headers: Record<string, string>;
}

export interface Service {
  url: string;
  apiBase: string;
  authUrl?: string;
  authCertificatePem?: string;
  control: {
    fail(route: string, options: FaultOptions): Promise<unknown>;
    clearFaults(): Promise<unknown>;
    received(since?: number): Promise<ReceivedRequest[]>;
    clear(): Promise<unknown>;
    reset(): Promise<unknown>;
    setNextIdentity(identity: { email?: string; fullName?: string; error?: string; errorDescription?: string }): Promise<unknown>;
    state(): Promise<any>;
  };
  login(email?: string, password?: string): Promise<Session>;
  stop(): Promise<void>;
}

export interface DevserviceModule {
  startService(options?: { withAuth?: boolean; dataDir?: string; port?: number }): Promise<Service>;
  DEMO: {
    password: string;
    orgId: string;
    accepted: { email: string; fullName: string };
    olderTerms: { email: string; fullName: string };
    noTerms: { email: string; fullName: string };
    projects: Record<string, string>;
  };
}

export async function devservice(): Promise<DevserviceModule> {
  if (!existsSync(join(DEVSERVICE, 'dist', 'main.js'))) {
    execFileSync('npm', ['run', 'build'], { cwd: DEVSERVICE, stdio: 'inherit' });
  }
  const modulePath = join(DEVSERVICE, 'testing.mjs');
  return (await import(/* @vite-ignore */ modulePath)) as DevserviceModule;
}
