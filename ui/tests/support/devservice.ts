// The one way ui tests start a private substitute service
// (devservice/testing.mjs): the service is built first when its dist/ is
// missing, and every type is the helper's own (devservice/testing.d.mts).
//
//   let svc: Service;
//   beforeAll(async () => {
//     svc = await startDevservice({ withAuth: true });
//   });
//   afterAll(() => svc?.stop());
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { DEMO, startService, type ReceivedRequest, type RunningService, type SignedIn } from '../../../devservice/testing.mjs';

export { DEMO };
export type { FaultOptions, ReceivedRequest } from '../../../devservice/testing.mjs';
export type Service = RunningService;
/** A signed-in demo user: token, organisation and the headers its requests carry. */
export type Session = SignedIn;

const DEVSERVICE = resolve(dirname(fileURLToPath(import.meta.url)), '../../../devservice');

export function startDevservice(options?: Parameters<typeof startService>[0]): Promise<Service> {
  if (!existsSync(join(DEVSERVICE, 'dist', 'main.js'))) {
    execFileSync('npm', ['run', 'build'], { cwd: DEVSERVICE, stdio: 'inherit' });
  }
  return startService(options);
}

/** Requests of one method and route (path without query). */
export function requestsTo(list: ReceivedRequest[], method: string, route: string): ReceivedRequest[] {
  return list.filter((r) => r.method === method && r.path.split('?')[0]!.endsWith(route));
}
