// The command bridge of the real application, called from its own page: the
// four timer commands with the exact JSON they answer, and names that are
// not commands.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchApp, waitFor, type App } from '../support';

// The page's own JSON text of a result keeps the key order of the native
// record, so comparing texts checks the order too.
async function metricsText(app: App): Promise<string> {
  return app.evaluate(() =>
    (window as any).__KESTROVA_SHELL__.invoke('get_tracker_metrics', {}).then((v: unknown) => JSON.stringify(v)),
  );
}

const idle = (elapsed: number, tracking: boolean) =>
  `{"is_tracking":${tracking},"elapsed_seconds":${elapsed},"idle_seconds":0,` +
  `"mouse_events_count":0,"keyboard_events_count":0,"activity_score":0}`;

describe('timer commands from the page', () => {
  let app: App;
  beforeAll(async () => {
    app = await launchApp();
  });
  afterAll(() => app?.close());

  it('start, metrics, snapshot and stop answer with their exact JSON', async () => {
    expect(await metricsText(app)).toBe(idle(0, false));

    expect(await app.invoke('start_timer', { intervalSeconds: 600 })).toEqual({ ok: true, value: null });
    // The session clock is the real monotonic clock here: wait for its first
    // whole second, then the text is exact.
    const running = await waitFor('one elapsed second', async () => {
      const text = await metricsText(app);
      return JSON.parse(text).elapsed_seconds >= 1 ? text : undefined;
    }, 5_000, 200);
    const elapsed = JSON.parse(running).elapsed_seconds as number;
    expect(running).toBe(idle(elapsed, true));

    expect(await app.invoke('snapshot_interval')).toEqual({ ok: true, value: [0, 0] });

    const stopped = await app.invoke('stop_timer');
    expect(stopped.ok).toBe(true);
    const seconds = (stopped as { value: number }).value;
    expect(Number.isInteger(seconds)).toBe(true);
    expect(seconds).toBeGreaterThanOrEqual(elapsed);
    expect(seconds).toBeLessThan(elapsed + 5);

    // Metrics are cleared once the session has stopped; a second stop finds no session.
    expect(await metricsText(app)).toBe(idle(0, false));
    expect(await app.invoke('stop_timer')).toEqual({ ok: true, value: 0 });
  });

  it.each([
    ['Start_timer', 'letter case'],
    ['start_timer ', 'a trailing space'],
    ['startTimer', 'camel case'],
    ['', 'empty'],
    ['no_such_command', 'unknown'],
    ['start_timer\u0000junk', 'a NUL inside, the name before it a command'],
  ])('rejects %j (%s) with a text naming it and starts nothing', async (name) => {
    const r = await app.invoke(name, { intervalSeconds: 60 });
    expect(r.ok).toBe(false);
    const error = (r as { error: unknown }).error;
    expect(typeof error).toBe('string');
    expect(error).toContain(`command ${name} not found`);
    expect(await metricsText(app)).toBe(idle(0, false));
  });
});
