// The shell's bridge transport and event channel, driven through the page
// against the shell's test driver (native/tests/shell_driver.cpp), whose
// commands answer late, from worker threads, twice, or never.
import { existsSync } from 'node:fs';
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
  ])('rejects %s with the plain text %j', async (command, args, text) => {
    expect(await app.invoke(command, args)).toEqual({ ok: false, error: text });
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
    const app = await launchApp({ binary: shellDriver() });
    try {
      const answer = await app.evaluate(
        () =>
          new Promise((resolve) => {
            const frameScript = `
              var ch = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kestrova;
              if (!ch) parent.postMessage({ noChannel: true }, '*');
              else ch.postMessage({ cmd: 'echo', args: '{}' }).then(
                function (r) { parent.postMessage({ reply: JSON.parse(r) }, '*'); },
                function (e) { parent.postMessage({ failed: String(e) }, '*'); });`;
            window.addEventListener('message', (e) => resolve(e.data), { once: true });
            const frame = document.createElement('iframe');
            frame.src = 'data:text/html,' + encodeURIComponent(`<script>${frameScript}<\/script>`);
            document.body.appendChild(frame);
          }),
      );
      expect(answer).toEqual({ reply: { ok: false, error: "commands are accepted only from the application's own page" } });
      expect(await app.invoke('echo')).toEqual({ ok: true, value: { args: {}, raw: false } });
    } finally {
      await app.close();
    }
  });

  it('refuses calls and events while the window shows another origin', async () => {
    const app = await launchApp({ binary: shellDriver() });
    try {
      // An event emitted while the foreign page is shown must not reach it.
      await app.invoke('emit_later', { event: 'screenshot_tick', payload: 'leak', ms: 2500 });
      await app.driver.navigate('about:blank');
      await app.evaluate(async () => {
        const w = window as any;
        w.got = [];
        await w.__KESTROVA_SHELL__.listen('screenshot_tick', (p: unknown) => w.got.push(p));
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
});
