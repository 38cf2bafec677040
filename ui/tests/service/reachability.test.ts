// Whether the service can be reached (the header's Offline state): the rule
// over request outcomes, the header feed that combines it with the system's
// indication, and ApiClient's outcome of each kind of reply over real HTTP
// to the substitute service.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  ApiClient,
  LocalStore,
  MemoryBackend,
  ServiceReachability,
  withReachability,
  type RequestOutcome,
  type StatusFeed,
} from '../../src/service';
import { startDevservice, type FaultOptions, type Service } from '../support/devservice';

const A: RequestOutcome = 'answered';
const S: RequestOutcome = 'server-error';
const N: RequestOutcome = 'no-answer';

describe('the reachability rule', () => {
  it.each<[string, RequestOutcome[], boolean]>([
    ['nothing yet', [], true],
    ['one request without an answer', [N], false],
    ['no answer, then an answer', [N, A], true],
    ['an answer, then no answer', [A, N], false],
    // A single 5xx is one failing endpoint; a run of three is a service that is down.
    ['one 5xx', [S], true],
    ['two 5xx in a row', [S, S], true],
    ['three 5xx in a row', [S, S, S], false],
    ['a run broken by an answer', [S, S, A, S, S], true],
    ['a run broken by no answer still counts as down', [S, S, N], false],
    ['three 5xx, then an answer', [S, S, S, A], true],
    ['no answer, then 5xx: still down', [N, S], false],
  ])('%s', (_name, outcomes, reachable) => {
    const reach = new ServiceReachability();
    for (const o of outcomes) reach.observe(o);
    expect(reach.isReachable()).toBe(reachable);
  });

  it('tells its listeners only about changes', () => {
    const reach = new ServiceReachability();
    let told = 0;
    const off = reach.subscribe(() => told++);
    for (const o of [A, N, N, S, A, A, S]) reach.observe(o);
    expect(told).toBe(2); // down at the first no-answer, up at the first answer
    off();
    reach.observe(N);
    expect(told).toBe(2);
  });
});

describe("the header's feed", () => {
  interface Status {
    isOnline: boolean;
    pendingCount: number;
  }
  function queueFeed(initial: Status) {
    let status = initial;
    const listeners = new Set<(s: Status) => void>();
    const feed: StatusFeed<Status> = {
      getStatus: () => status,
      subscribe: (l) => {
        listeners.add(l);
        l(status);
        return () => listeners.delete(l);
      },
    };
    return { feed, publish: (s: Status) => ((status = s), listeners.forEach((l) => l(s))) };
  }

  it('is offline while either the system or the service says so, and republishes on a change of reachability', () => {
    const reach = new ServiceReachability();
    const { feed, publish } = queueFeed({ isOnline: true, pendingCount: 0 });
    const seen: Status[] = [];
    const off = withReachability(feed, reach).subscribe((s) => seen.push(s));
    publish({ isOnline: true, pendingCount: 2 });
    reach.observe('no-answer');
    publish({ isOnline: true, pendingCount: 3 });
    reach.observe('answered');
    publish({ isOnline: false, pendingCount: 3 }); // the system reports no network
    expect(seen).toEqual([
      { isOnline: true, pendingCount: 0 },
      { isOnline: true, pendingCount: 2 },
      { isOnline: false, pendingCount: 2 },
      { isOnline: false, pendingCount: 3 },
      { isOnline: true, pendingCount: 3 },
      { isOnline: false, pendingCount: 3 },
    ]);
    off();
    reach.observe('no-answer');
    expect(seen).toHaveLength(6);
    expect(withReachability(feed, reach).getStatus()).toEqual({ isOnline: false, pendingCount: 3 });
  });
});

describe("ApiClient's outcome of each reply", () => {
  let svc: Service;
  beforeAll(async () => {
    svc = await startDevservice();
  });
  afterAll(async () => {
    await svc?.stop();
  });

  it.each<[string, FaultOptions | null, RequestOutcome[]]>([
    ['a 2xx JSON reply', null, [A]],
    ['a 404 JSON refusal (the service answered)', { mode: 'error', status: 404, body: { success: false, message: 'gone' } }, [A]],
    ['a 503 JSON reply', { mode: 'error', status: 503, body: { success: false } }, [S]],
    ['a 502 without a body', { mode: 'empty', status: 502 }, [S]],
    ['a dropped connection', { mode: 'drop' }, [N]],
    // A 2xx that is not JSON may be a captive portal's page: it says nothing either way.
    ['a 2xx reply that is not JSON', { mode: 'not-json', status: 200 }, []],
  ])('%s', async (_name, fault, expected) => {
    await svc.control.reset();
    const session = await svc.login();
    const store = await LocalStore.load({ backend: new MemoryBackend() });
    await store.setItem('auth_token', session.token);
    await store.setItem('auth_org', JSON.stringify(session.organization));
    const outcomes: RequestOutcome[] = [];
    const api = new ApiClient({ store, defaultBase: svc.apiBase, onOutcome: (o) => outcomes.push(o) });
    if (fault) await svc.control.fail('GET /projects', fault);
    await api.fetchProjects();
    expect(outcomes).toEqual(expected);
  });
});
