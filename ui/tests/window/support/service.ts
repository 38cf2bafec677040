// Starts the substitute service for one test file and wraps its control API.
import { existsSync } from 'node:fs';
import { fileURLToPath, pathToFileURL } from 'node:url';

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
    fail(route: string, options: FailOptions): Promise<void>;
    clearFaults(): Promise<void>;
    received(): Promise<ReceivedRequest[]>;
    reset(): Promise<void>;
  };
  stop(): Promise<void>;
}

const root = fileURLToPath(new URL('../../../../devservice/', import.meta.url));

export async function startTestService(): Promise<TestService> {
  const testing = root + 'testing.mjs';
  if (existsSync(testing)) {
    const mod = (await import(pathToFileURL(testing).href)) as { startService(): Promise<any> };
    const svc = await mod.startService();
    return {
      apiBase: svc.apiBase,
      control: {
        fail: async (route, options) => void (await svc.control.fail(route, options)),
        clearFaults: async () => {
          if (svc.control.clearFaults) await svc.control.clearFaults();
          else await fetch(controlBase(svc.apiBase) + '/fail', { method: 'DELETE' });
        },
        received: async () => (await svc.control.received()) as ReceivedRequest[],
        reset: async () => void (await svc.control.reset()),
      },
      stop: () => svc.stop(),
    };
  }
  // Until the service ships its test entry point: start the built server.
  const server = (await import(pathToFileURL(root + 'dist/server.js').href)) as {
    startService(o: { port: number; dataDir: null }): Promise<{ url: string; close(): Promise<void> }>;
  };
  const running = await server.startService({ port: 0, dataDir: null });
  const base = running.url.replace(/\/$/, '');
  const control = base + '/__control';
  const call = async (method: string, path: string, body?: unknown) => {
    const res = await fetch(control + path, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const reply = (await res.json()) as { data?: unknown };
    return reply.data;
  };
  return {
    apiBase: base + '/api/v1',
    control: {
      fail: async (route, options) => void (await call('POST', '/fail', { route, ...options })),
      clearFaults: async () => void (await call('DELETE', '/fail')),
      received: async () => (await call('GET', '/received')) as ReceivedRequest[],
      reset: async () => void (await call('POST', '/reset')),
    },
    stop: () => running.close(),
  };
}

function controlBase(apiBase: string): string {
  return apiBase.replace(/\/api\/v1\/?$/, '') + '/__control';
}

/** Requests of one method and route (path without query). */
export function requestsTo(list: ReceivedRequest[], method: string, route: string): ReceivedRequest[] {
  return list.filter((r) => r.method === method && r.path.split('?')[0]!.endsWith(route));
}
