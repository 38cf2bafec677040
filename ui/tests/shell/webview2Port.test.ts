// The page's WebView2 transport against a stand-in of window.chrome.webview
// that records what the page posts and delivers what the native shell would
// send with PostWebMessageAsJson. The same port runs in Chromium against the
// real window in tests/screens/window-webview2.test.ts.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { webview2Transport, type WebViewChannel } from '../../src/shell/webview2Port';

class StandInWebView implements WebViewChannel {
  posted: Record<string, unknown>[] = [];
  listeners: ((event: { data: unknown }) => void)[] = [];
  refuse = false;
  postMessage(message: unknown) {
    if (this.refuse) throw new Error('the host is gone');
    // WebView2 serialises the message as JSON: nothing else crosses.
    this.posted.push(JSON.parse(JSON.stringify(message)) as Record<string, unknown>);
  }
  addEventListener(type: 'message', listener: (event: { data: unknown }) => void) {
    expect(type).toBe('message');
    this.listeners.push(listener);
  }
  send(data: unknown) {
    for (const listener of this.listeners) listener({ data });
  }
}

const marked = (webview: StandInWebView, mark: unknown = { protocol: 1 }) => ({
  __KESTROVA_WEBVIEW2__: mark,
  chrome: { webview },
});

/** Settles to ['resolved', v] or ['rejected', r], or 'pending' after a turn of the event loop. */
async function state(promise: Promise<unknown>) {
  const outcome = promise.then(
    (v) => ['resolved', v],
    (r) => ['rejected', r],
  );
  return Promise.race([outcome, new Promise((done) => setTimeout(() => done('pending'), 0))]);
}

describe('choosing the port', () => {
  // A page in some other WebView2 host has chrome.webview too; only the
  // shell's mark makes it ours.
  it.each([
    ['no mark', { chrome: { webview: new StandInWebView() } }],
    ['a mark of another protocol', marked(new StandInWebView(), { protocol: 2 })],
    ['a mark but no chrome.webview', { __KESTROVA_WEBVIEW2__: { protocol: 1 } }],
    ['a webview without postMessage', { __KESTROVA_WEBVIEW2__: { protocol: 1 }, chrome: { webview: { addEventListener() {} } } }],
  ])('is not used with %s', (_name, scope) => {
    expect(webview2Transport(scope)).toBeUndefined();
  });

  it('is used in a marked document with chrome.webview', () => {
    expect(webview2Transport(marked(new StandInWebView()))).toBeDefined();
  });
});

describe('calls', () => {
  let webview: StandInWebView;
  let scope: object;
  beforeEach(() => {
    webview = new StandInWebView();
    scope = marked(webview);
  });

  it('posts the name and the arguments as a JSON text, with a fresh id per call', () => {
    const t = webview2Transport(scope)!;
    void t.invoke('start_timer', { intervalSeconds: 180 });
    void t.invoke('stop_timer');
    void t.invoke('take_screenshot', new Uint8Array([1, 2]));
    void t.invoke('snapshot_interval', new ArrayBuffer(4));
    expect(webview.posted).toEqual([
      { id: 1, cmd: 'start_timer', args: '{"intervalSeconds":180}' },
      { id: 2, cmd: 'stop_timer', args: '{}' },
      { id: 3, cmd: 'take_screenshot', raw: true },
      { id: 4, cmd: 'snapshot_interval', raw: true },
    ]);
  });

  it('settles each call by its own id, in any order, exactly once', async () => {
    const t = webview2Transport(scope)!;
    const metrics = t.invoke('get_tracker_metrics');
    const app = t.invoke('get_active_app');
    const open = t.invoke('open_external_url', { url: 'https://elsewhere.example/' });
    webview.send({ id: 3, ok: false, error: 'That link cannot be opened from the tracker.' });
    webview.send({ id: 2, ok: true, value: { app_name: 'Wine', title: 't', process_id: 7 } });
    // A second answer to a settled call, and one for a call that never was.
    webview.send({ id: 2, ok: true, value: 'late' });
    webview.send({ id: 99, ok: true, value: 'stray' });
    expect(await state(open)).toEqual(['rejected', 'That link cannot be opened from the tracker.']);
    expect(await state(app)).toEqual(['resolved', { app_name: 'Wine', title: 't', process_id: 7 }]);
    expect(await state(metrics)).toBe('pending');
    webview.send({ id: 1, ok: true, value: null });
    expect(await state(metrics)).toEqual(['resolved', null]);
  });

  it('shares one transport per document, so an answer settles only the call it names', async () => {
    // index.ts looks the port up on every call; two transports would both
    // have a call 1 and both take its answer.
    const first = webview2Transport(scope)!.invoke('stop_timer');
    const second = webview2Transport(scope)!.invoke('stop_timer');
    expect(webview.listeners).toHaveLength(1);
    webview.send({ id: 2, ok: true, value: 5 });
    expect(await state(second)).toEqual(['resolved', 5]);
    expect(await state(first)).toBe('pending');
  });

  it('rejects with a text when the call cannot be posted or its arguments cannot be sent', async () => {
    const t = webview2Transport(scope)!;
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(await state(t.invoke('start_timer', cyclic))).toEqual(['rejected', expect.stringMatching(/^the arguments of start_timer cannot be sent/)]);
    expect(await state(t.invoke('start_timer', { n: 1n }))).toEqual(['rejected', expect.stringMatching(/cannot be sent/)]);
    webview.refuse = true;
    expect(await state(t.invoke('stop_timer'))).toEqual(['rejected', 'Error: the host is gone']);
    expect(webview.posted).toEqual([]);
  });

  it('ignores messages that are neither answers nor events', async () => {
    const t = webview2Transport(scope)!;
    const call = t.invoke('stop_timer');
    for (const junk of [null, 'text', 1, { id: '1', ok: true }, { ok: true, value: 1 }, { id: 1 }]) webview.send(junk);
    expect(await state(call)).toBe('pending');
  });
});

describe('events', () => {
  let webview: StandInWebView;
  let scope: object;
  beforeEach(() => {
    webview = new StandInWebView();
    scope = marked(webview);
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('reaches every listener of its name until it unlistens; null when no payload is sent', async () => {
    const t = webview2Transport(scope)!;
    const a: unknown[] = [];
    const b: unknown[] = [];
    const other: unknown[] = [];
    const unlistenA = await t.listen('screenshot_tick', (p) => a.push(p));
    await t.listen('screenshot_tick', (p) => b.push(p));
    await t.listen('system_sleep', (p) => other.push(p));
    webview.send({ event: 'screenshot_tick', payload: null });
    unlistenA();
    unlistenA(); // a second call changes nothing
    webview.send({ event: 'screenshot_tick' });
    webview.send({ event: 'screenshot_tick', payload: { n: 2 } });
    expect(a).toEqual([null]);
    expect(b).toEqual([null, null, { n: 2 }]);
    expect(other).toEqual([]);
  });

  it('keeps delivering to the other listeners when one throws', async () => {
    vi.useFakeTimers();
    const t = webview2Transport(scope)!;
    const seen: string[] = [];
    await t.listen('screenshot_tick', () => {
      throw new Error('listener fault');
    });
    await t.listen('screenshot_tick', () => seen.push('second'));
    webview.send({ event: 'screenshot_tick', payload: null });
    expect(seen).toEqual(['second']);
    expect(() => vi.runAllTimers()).toThrow('listener fault');
  });

  it.each([['', 'empty'], ['screenshot tick', 'a space'], ['tick<script>', 'markup'], ['ä', 'not ASCII']])(
    'refuses the event name %j (%s)',
    async (name) => {
      await expect(webview2Transport(scope)!.listen(name, () => undefined)).rejects.toMatch(/^invalid event name/);
    },
  );
});
