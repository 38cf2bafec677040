// The shell's bridge transport and event channel, driven through the page
// against the shell's test driver (native/tests/shell_driver.cpp), whose
// commands answer late, from worker threads, twice, or never.
import { existsSync } from 'node:fs';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchApp, REPO, waitFor, type App } from '../support';

function shellDriver(): string {
  const candidates = [
    process.env.KESTROVA_SHELL_DRIVER,
    join(REPO, 'build/native-test/tests/kestrova_shell_driver'),
    join(REPO, 'build/native/tests/kestrova_shell_driver'),
  ].filter((p): p is string => !!p);
  const found = candidates.find((p) => existsSync(p));
  if (!found) throw new Error(`kestrova_shell_driver not built (looked in ${candidates.join(', ')}); run scripts/test native first`);
  return found;
}

describe('bridge transport', () => {
  let app: App;
  beforeAll(async () => {
    app = await launchApp({ binary: shellDriver() });
  });
  afterAll(() => app?.close());

  it('hands the handler the name and the arguments object, on the main thread', async () => {
    expect(await app.invoke('echo', { intervalSeconds: 5, nested: { a: [1, null] } })).toEqual({
      ok: true,
      value: { args: { intervalSeconds: 5, nested: { a: [1, null] } }, raw: false },
    });
    expect(await app.invoke('echo')).toEqual({ ok: true, value: { args: {}, raw: false } });
    expect(await app.invoke('on_main_thread')).toEqual({ ok: true, value: true });
  });

  it('marks raw bytes instead of sending them as arguments', async () => {
    const r = await app.evaluate(() =>
      Promise.all([
        (window as any).__KESTROVA_SHELL__.invoke('echo', new Uint8Array([1, 2, 3])),
        (window as any).__KESTROVA_SHELL__.invoke('echo', new ArrayBuffer(8)),
      ]),
    );
    expect(r).toEqual([
      { args: null, raw: true },
      { args: null, raw: true },
    ]);
  });

  it('rejects arguments that are not an object of named arguments', async () => {
    const r = await app.invoke('echo', [1, 2]);
    expect(r.ok).toBe(false);
  });

  it('settles each call exactly once with its own answer, also from worker threads', async () => {
    // Answers arrive in the reverse order of the calls.
    const values = await app.evaluate(() => {
      const shell = (window as any).__KESTROVA_SHELL__;
      const calls = [];
      for (let i = 0; i < 20; i++) calls.push(shell.invoke('later', { ms: (20 - i) * 15, value: { i } }));
      return Promise.all(calls);
    });
    expect(values).toEqual(Array.from({ length: 20 }, (_, i) => ({ i })));
    expect(await app.invoke('answer_twice')).toEqual({ ok: true, value: 'first' });
  });

  it('keeps the key order of the native record', async () => {
    const text = await app.evaluate(() =>
      (window as any).__KESTROVA_SHELL__.invoke('ordered').then((v: unknown) => JSON.stringify(v)),
    );
    expect(text).toBe('{"zeta":1,"alpha":2,"mid":3}');
  });

  it.each([
    ['fail', { message: 'No screen found' }, 'No screen found'],
    ['drop', {}, 'command ended without an answer'],
    ['drop_later', { ms: 100 }, 'command ended without an answer'],
    ['unknown_command', {}, 'command unknown_command not found'],
    // The name is taken whole: a NUL does not end it.
    ['echo\u0000junk', {}, 'command echo\u0000junk not found'],
  ])('rejects %j with the plain text %j', async (command, args, text) => {
    expect(await app.invoke(command, args)).toEqual({ ok: false, error: text });
  });

  it('hands the handler argument texts with a NUL inside whole', async () => {
    expect(await app.invoke('echo', { url: 'https://a/\u0000b' })).toEqual({
      ok: true,
      value: { args: { url: 'https://a/\u0000b' }, raw: false },
    });
  });
});

describe('event channel', () => {
  let app: App;
  beforeAll(async () => {
    app = await launchApp({ binary: shellDriver() });
    await app.evaluate(async () => {
      const w = window as any;
      w.got = [];
      const shell = w.__KESTROVA_SHELL__;
      await shell.listen('screenshot_tick', (p: unknown) => w.got.push(['a', p]));
      w.unlistenB = await shell.listen('screenshot_tick', (p: unknown) => w.got.push(['b', p]));
      await shell.listen('other:event/x-y', (p: unknown) => w.got.push(['other', p]));
    });
  });
  afterAll(() => app?.close());

  const got = () => app.evaluate(() => (window as any).got as unknown[]);

  it('delivers to every listener of the name, from the main thread and from workers', async () => {
    expect(await app.invoke('emit', { event: 'screenshot_tick', payload: null })).toEqual({ ok: true, value: true });
    await app.invoke('emit_later', { event: 'other:event/x-y', payload: { n: 1 }, ms: 50 });
    await waitFor('the worker thread event', async () => (await got()).length === 3, 5_000);
    expect(await got()).toEqual([
      ['a', null],
      ['b', null],
      ['other', { n: 1 }],
    ]);
  });

  it('stops delivering to a removed listener', async () => {
    await app.evaluate(() => {
      (window as any).got = [];
      (window as any).unlistenB();
    });
    await app.invoke('emit', { event: 'screenshot_tick', payload: 'p' });
    await waitFor('the event', async () => (await got()).length >= 1, 5_000);
    expect(await got()).toEqual([['a', 'p']]);
  });

  it.each(['bad name', 'quote"', 'dot.name', ''])('refuses to emit the event name %j', async (name) => {
    expect(await app.invoke('emit', { event: name, payload: 1 })).toEqual({ ok: true, value: false });
  });
});

describe('origin check', () => {
  it('refuses calls from a frame of another origin inside the page', async () => {
    // The frame comes from another server: the page's policy keeps inline
    // scripts out of the page itself, not out of other origins' frames.
    const frameScript = `
      var ch = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kestrova;
      if (!ch) parent.postMessage({ noChannel: true }, '*');
      else ch.postMessage({ cmd: 'echo', args: '{}' }).then(
        function (r) { parent.postMessage({ reply: JSON.parse(r) }, '*'); },
        function (e) { parent.postMessage({ failed: String(e) }, '*'); });`;
    const remote = await remotePage(`<!doctype html><title>frame</title><script>${frameScript}</script>`);
    const app = await launchApp({ binary: shellDriver() });
    try {
      const answer = await app.evaluate(
        (src: string) =>
          new Promise((resolve) => {
            window.addEventListener('message', (e) => resolve(e.data), { once: true });
            const frame = document.createElement('iframe');
            frame.src = src;
            document.body.appendChild(frame);
          }),
        remote.url,
      );
      expect(answer).toEqual({ reply: { ok: false, error: "commands are accepted only from the application's own page" } });
      expect(await app.invoke('echo')).toEqual({ ok: true, value: { args: {}, raw: false } });
    } finally {
      await app.close();
      await remote.close();
    }
  });

  it('refuses calls and events while the window shows another origin', async () => {
    const app = await launchApp({ binary: shellDriver() });
    try {
      // An event emitted while the foreign page is shown must not reach it.
      await app.invoke('emit_later', { event: 'screenshot_tick', payload: 'leak', ms: 2500 });
      await app.driver.navigate('about:blank');
      // The foreign document gets no bridge script; it sets up a catcher of
      // its own where an event delivery would land.
      expect(await app.evaluate(() => typeof (window as any).__KESTROVA_SHELL__)).toBe('undefined');
      await app.evaluate(() => {
        const w = window as any;
        w.got = [];
        w.__KESTROVA_SHELL__ = { __deliver: (_e: string, p: unknown) => w.got.push(p) };
      });
      const r = await app.evaluate(() =>
        (window as any).webkit.messageHandlers.kestrova
          .postMessage({ key: 'guess', cmd: 'echo', args: '{}' })
          .then((reply: string) => JSON.parse(reply)),
      );
      expect(r).toEqual({ ok: false, error: "commands are accepted only from the application's own page" });
      await new Promise((resolve) => setTimeout(resolve, 3500));
      expect(await app.evaluate(() => (window as any).got)).toEqual([]);
      await app.driver.navigate('kestrova://localhost/');
      expect(await app.invoke('echo')).toEqual({ ok: true, value: { args: {}, raw: false } });
    } finally {
      await app.close();
    }
  });

  it('keeps the window on its own origin when a page sends it elsewhere', async () => {
    const remote = await remotePage();
    const app = await launchApp({ binary: shellDriver() });
    try {
      await app.evaluate((url: string) => {
        window.location.href = url;
      }, remote.url);
      await waitFor('the remote page to be requested', () => remote.requests() > 0, 10_000);
      await new Promise((resolve) => setTimeout(resolve, 500));
      expect(await app.driver.url()).toBe('kestrova://localhost/');
      expect(await app.invoke('echo')).toEqual({ ok: true, value: { args: {}, raw: false } });
    } finally {
      await app.close();
      await remote.close();
    }
  });

  it('gives a remote page in the main frame neither the shell nor an answer', async () => {
    // The driver lets the page through, so the bridge's own rules can be seen.
    const remote = await remotePage();
    const app = await launchApp({ binary: shellDriver(), env: { KESTROVA_DRIVER_FOREIGN_MAIN_FRAME: '1' } });
    try {
      await app.driver.navigate(remote.url);
      expect(await app.driver.url()).toBe(remote.url);
      expect(await app.evaluate(() => document.title)).toBe('remote');
      expect(await app.evaluate(() => typeof (window as any).__KESTROVA_SHELL__)).toBe('undefined');
      const r = await app.evaluate(() =>
        (window as any).webkit.messageHandlers.kestrova
          .postMessage({ key: 'guess', cmd: 'echo', args: '{}' })
          .then((reply: string) => JSON.parse(reply)),
      );
      expect(r).toEqual({ ok: false, error: "commands are accepted only from the application's own page" });
    } finally {
      await app.close();
      await remote.close();
    }
  });
});

describe('main-frame origin rule', () => {
  it('refuses a call with the right key from a page of another origin in the main frame', async () => {
    // Every other foreign caller here is stopped by the key first. With the
    // key known (the driver fixes it) only the origin rule stands between a
    // page of another origin and the commands.
    const key = 'knownkey0123456789abcdef';
    const remote = await remotePage();
    const app = await launchApp({
      binary: shellDriver(),
      env: { KESTROVA_DRIVER_FOREIGN_MAIN_FRAME: '1', KESTROVA_DRIVER_MESSAGE_KEY: key },
    });
    try {
      // On our own page the known key works: the rule below is the origin's.
      const own = await app.evaluate(
        (k: string) =>
          (window as any).webkit.messageHandlers.kestrova
            .postMessage({ key: k, cmd: 'echo', args: '{"from":"own"}' })
            .then((reply: string) => JSON.parse(reply)),
        key,
      );
      expect(own).toEqual({ ok: true, value: { args: { from: 'own' }, raw: false } });

      await app.driver.navigate(remote.url);
      expect(await app.driver.url()).toBe(remote.url);
      const foreign = await app.evaluate(
        (k: string) =>
          (window as any).webkit.messageHandlers.kestrova
            .postMessage({ key: k, cmd: 'echo', args: '{"from":"foreign"}' })
            .then((reply: string) => JSON.parse(reply)),
        key,
      );
      expect(foreign).toEqual({ ok: false, error: "commands are accepted only from the application's own page" });
    } finally {
      await app.close();
      await remote.close();
    }
  });
});

describe('content security policy', () => {
  let app: App;
  beforeAll(async () => {
    app = await launchApp({ binary: shellDriver() });
  });
  afterAll(() => app?.close());

  it('does not run an inline script put into the page, nor eval', async () => {
    const seen = await app.evaluate(
      () =>
        new Promise((resolve) => {
          const w = window as any;
          const violations: string[] = [];
          document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
          const script = document.createElement('script');
          script.textContent = 'window.__injectedRan = true;';
          document.body.appendChild(script);
          let evalRan = false;
          try {
            evalRan = (0, eval)('true');
          } catch {
            // refused by the policy
          }
          setTimeout(() => resolve({ ran: w.__injectedRan === true, evalRan, violations }), 300);
        }),
    );
    expect(seen).toMatchObject({ ran: false, evalRan: false });
    expect((seen as { violations: string[] }).violations).toContain('script-src');
    // The page's own module script runs under the same policy.
    expect(await app.invoke('echo')).toEqual({ ok: true, value: { args: {}, raw: false } });
  });
});

interface RemotePage {
  url: string;
  requests(): number;
  close(): Promise<void>;
}

/** A page of another origin, served over HTTP on 127.0.0.1. */
async function remotePage(html = '<!doctype html><title>remote</title><p>remote page</p>'): Promise<RemotePage> {
  let count = 0;
  const server = createServer((_req, res) => {
    count++;
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(html);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${address.port}/remote.html`,
    requests: () => count,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}
