// The substitute service for one test file (devservice/testing.mjs), with the
// narrow view of it that these tests use.
import { startService } from '../../../../devservice/testing.mjs';

export interface ReceivedRequest {
  seq: number;
  method: string;
  path: string;
  body: any;
  fault?: string;
}

export interface FailOptions {
  mode: 'drop' | 'error' | 'empty' | 'not-json' | 'delay';
  count?: number;
  status?: number;
  delayMs?: number;
  body?: unknown;
}

export interface TestService {
  apiBase: string;
  control: {
    fail(route: string, options: FailOptions): Promise<unknown>;
    clearFaults(): Promise<unknown>;
    received(): Promise<ReceivedRequest[]>;
    reset(): Promise<unknown>;
  };
  stop(): Promise<void>;
}

export function startTestService(): Promise<TestService> {
  return startService() as Promise<TestService>;
}

/** Requests of one method and route (path without query). */
export function requestsTo(list: ReceivedRequest[], method: string, route: string): ReceivedRequest[] {
  return list.filter((r) => r.method === method && r.path.split('?')[0]!.endsWith(route));
}
