// NativeBridge: commands and argument keys sent through the shell client, the
// simulated values when the shell is missing, and the honest empty answers
// when a command fails inside the shell. The shell
// client is a recording stand-in (the real bridge needs the application;
// the end-to-end tests cover it). Pixels of the placeholder are checked in
// the browser tests (tests/screens/serviceNative.test.ts).
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { NativeBridge, type ShellPort } from '../../src/service';
import { captureConsole } from '../support/serviceFakes';

class RecordingShell implements ShellPort {
  inside = true;
  calls: [string, unknown][] = [];
  answers = new Map<string, () => unknown>();
  isInsideShell() {
    return this.inside;
  }
  async invoke(command: string, args?: Record<string, unknown>) {
    this.calls.push([command, args]);
    const answer = this.answers.get(command);
    if (!answer) throw 'command ' + command + ' not found';
    return answer();
  }
}

let now: number;
let shell: RecordingShell;
let opened: string[];
let drawn: boolean[];
let bridge: NativeBridge;
let log: ReturnType<typeof captureConsole>;
const randoms = [0, 0.999999, 0.5];

beforeEach(() => {
  now = 1_767_600_000_000;
  shell = new RecordingShell();
  opened = [];
  drawn = [];
  let r = 0;
  bridge = new NativeBridge({
    shell,
    clock: { now: () => now },
    random: () => randoms[r++ % randoms.length],
    openWindow: (u) => opened.push(u),
    drawPlaceholder: async (blur) => {
      drawn.push(blur);
      return 'data:image/jpeg;base64,PLACEHOLDER';
    },
  });
  log = captureConsole();
});
afterEach(() => log.restore());

describe('native answers', () => {
  it('sends each command with its argument keys and returns the result unchanged', async () => {
    const metrics = { is_tracking: true, elapsed_seconds: 9, idle_seconds: 1, mouse_events_count: 4, keyboard_events_count: 2, activity_score: 33 };
    const shotResult = { base64_image: 'data:image/jpeg;base64,/9j/', width: 1920, height: 1080, is_blurred: true };
    const app = { app_name: 'Terminal', title: 'bash', process_id: 12 };
    shell.answers.set('start_timer', () => null);
    shell.answers.set('stop_timer', () => 41);
    shell.answers.set('get_tracker_metrics', () => metrics);
    shell.answers.set('snapshot_interval', () => [5, 6]);
    shell.answers.set('get_active_app', () => app);
    shell.answers.set('take_screenshot', () => shotResult);
    shell.answers.set('open_external_url', () => null);
    await bridge.startTimer(180);
    expect(await bridge.stopTimer()).toBe(41);
    expect(await bridge.getTrackerMetrics()).toEqual(metrics);
    expect(await bridge.snapshotInterval()).toEqual([5, 6]);
    expect(await bridge.getActiveApp()).toEqual(app);
    expect(await bridge.takeScreenshot(true)).toBe(shotResult);
    await bridge.takeScreenshot(false, 896);
    await bridge.openExternalUrl('https://kestrova.com/help/');
    expect(shell.calls).toEqual([
      ['start_timer', { intervalSeconds: 180 }],
      ['stop_timer', undefined],
      ['get_tracker_metrics', undefined],
      ['snapshot_interval', undefined],
      ['get_active_app', undefined],
      ['take_screenshot', { shouldBlur: true }],
      // A preview width travels only when given.
      ['take_screenshot', { shouldBlur: false, previewWidth: 896 }],
      ['open_external_url', { url: 'https://kestrova.com/help/' }],
    ]);
    expect(opened).toEqual([]);
    expect(drawn).toEqual([]);
  });

  it('a failing stop after a native start reports no duration, not the time since the epoch', async () => {
    shell.answers.set('start_timer', () => null);
    await bridge.startTimer(60);
    now += 5_000;
    shell.answers.delete('stop_timer');
    expect(await bridge.stopTimer()).toBeNull();
  });

  it('a native start leaves the simulated timer alone', async () => {
    shell.answers.set('start_timer', () => null);
    await bridge.startTimer(60);
    shell.inside = false;
    expect((await bridge.getTrackerMetrics()).is_tracking).toBe(false);
  });
});

describe('outside the shell (no bridge at all)', () => {
  beforeEach(() => {
    shell.inside = false;
  });

  it('runs a simulated timer with scores 70 to 94 and zero counts', async () => {
    expect(await bridge.getTrackerMetrics()).toEqual({
      is_tracking: false, elapsed_seconds: 0, idle_seconds: 0, mouse_events_count: 0, keyboard_events_count: 0, activity_score: 0,
    });
    await bridge.startTimer(180);
    now += 2_400;
    const scores: number[] = [];
    for (let i = 0; i < 3; i++) {
      const m = await bridge.getTrackerMetrics();
      expect(m).toMatchObject({ is_tracking: true, elapsed_seconds: 2, idle_seconds: 0, mouse_events_count: 0, keyboard_events_count: 0 });
      scores.push(m.activity_score);
    }
    expect(scores).toEqual([70, 94, 82]); // random 0, just under 1, one half
    expect(await bridge.stopTimer()).toBe(2);
    expect(await bridge.getTrackerMetrics()).toMatchObject({ is_tracking: false, elapsed_seconds: 0, activity_score: 0 });
  });

  it('gives (0, 0), the placeholder application and opens refused links in a new window', async () => {
    expect(await bridge.snapshotInterval()).toEqual([0, 0]);
    expect(await bridge.getActiveApp()).toEqual({
      app_name: 'Visual Studio Code',
      title: 'payment.service.ts — corvane-os',
      process_id: 8421,
    });
    await bridge.openExternalUrl('https://example.org/x');
    expect(opened).toEqual(['https://example.org/x']);
  });

  it('draws the placeholder screenshot with only base64_image and is_blurred, without a warning', async () => {
    expect(await bridge.takeScreenshot(true)).toEqual({ base64_image: 'data:image/jpeg;base64,PLACEHOLDER', is_blurred: true });
    expect(await bridge.takeScreenshot(false)).toEqual({ base64_image: 'data:image/jpeg;base64,PLACEHOLDER', is_blurred: false });
    expect(drawn).toEqual([true, false]);
    expect(shell.calls).toEqual([]);
    expect(log.lines).toEqual([]);
  });
});

// Inside the application a failing command must never turn into made-up
// evidence: no drawn picture, no random score, no invented application.
describe('inside the shell, every command failing', () => {
  beforeEach(() => shell.answers.clear());

  it('rejects the start, gives no duration, zero metrics and counts, and the probe fallback record', async () => {
    await expect(bridge.startTimer(180)).rejects.toBe('command start_timer not found');
    now += 2_400;
    expect(await bridge.getTrackerMetrics()).toEqual({
      is_tracking: false, elapsed_seconds: 0, idle_seconds: 0, mouse_events_count: 0, keyboard_events_count: 0, activity_score: 0,
    });
    expect(await bridge.snapshotInterval()).toEqual([0, 0]);
    expect(await bridge.getActiveApp()).toEqual({ app_name: 'Desktop Workspace', title: 'Active Session', process_id: 0 });
    expect(await bridge.stopTimer()).toBeNull();
    // The simulated timer was never started.
    shell.inside = false;
    expect((await bridge.getTrackerMetrics()).is_tracking).toBe(false);
  });

  it.each([
    // [what take_screenshot does, the reason the result carries, marked as the desktop's refusal]
    ['fails with a text', () => { throw 'No screen found'; }, 'No screen found', false],
    ['answers an empty image', () => ({ base64_image: '', is_blurred: false }), 'The capture returned no image', false],
    ['answers without an image', () => ({ is_blurred: false }), 'The capture returned no image', false],
    ['answers null', () => null, 'The capture returned no image', false],
    ['refuses as the desktop', () => { throw "Screenshots are not allowed by the desktop. Allow them in the system's privacy settings."; },
      "Screenshots are not allowed by the desktop. Allow them in the system's privacy settings.", true],
    // The bridge rejects with plain text; an Error object with the same text is another failure.
    ['rejects with an Error of the refusal text', () => { throw new Error("Screenshots are not allowed by the desktop. Allow them in the system's privacy settings."); },
      "Screenshots are not allowed by the desktop. Allow them in the system's privacy settings.", false],
  ])('a capture that %s gives no image, the reason and a warning', async (_name, answer, reason, refused) => {
    shell.answers.set('take_screenshot', answer);
    const result = await bridge.takeScreenshot(true);
    expect(result.base64_image).toBe('');
    expect(result.captureError).toBe(reason);
    expect(result.notAllowedByDesktop === true).toBe(refused);
    expect(drawn).toEqual([]);
    expect(log.lines).toHaveLength(1);
    expect(log.lines[0]).toMatch(/^warn: \[Native Tracker\] (Native capture error: |The capture returned no image)/);
  });

  it('logs a failing poll once per run of failures, not every second', async () => {
    for (let i = 0; i < 3; i++) await bridge.getTrackerMetrics();
    for (let i = 0; i < 2; i++) await bridge.getActiveApp();
    expect(log.lines).toEqual([
      'warn: [Native Tracker] get_tracker_metrics failed: command get_tracker_metrics not found',
      'warn: [Native Tracker] get_active_app failed: command get_active_app not found',
    ]);
    const metrics = { is_tracking: true, elapsed_seconds: 1, idle_seconds: 0, mouse_events_count: 1, keyboard_events_count: 0, activity_score: 15 };
    shell.answers.set('get_tracker_metrics', () => metrics);
    expect(await bridge.getTrackerMetrics()).toEqual(metrics);
    shell.answers.delete('get_tracker_metrics');
    await bridge.getTrackerMetrics();
    expect(log.lines).toHaveLength(3);
  });
});

describe('credential protection', () => {
  it('uses protect_secret / unprotect_secret with the value key and rejects without the shell', async () => {
    shell.answers.set('protect_secret', () => 'v1.sealed');
    shell.answers.set('unprotect_secret', () => 'tok');
    const p = bridge.secretProtector();
    expect(p.available()).toBe(true);
    expect(await p.protect('tok')).toBe('v1.sealed');
    expect(await p.unprotect('v1.sealed')).toBe('tok');
    expect(shell.calls).toEqual([
      ['protect_secret', { value: 'tok' }],
      ['unprotect_secret', { value: 'v1.sealed' }],
    ]);
    shell.inside = false;
    expect(p.available()).toBe(false);
    await expect(p.protect('tok')).rejects.toThrow();
  });
});

// Launch at login has no substitute: a failure or a missing shell must reach
// the panel, which then shows the error (or keeps its own flag outside the shell).
describe('launch at login', () => {
  it('sends the enabled key and returns the native state', async () => {
    shell.answers.set('get_launch_at_login', () => false);
    shell.answers.set('set_launch_at_login', () => true);
    expect(await bridge.getLaunchAtLogin()).toBe(false);
    expect(await bridge.setLaunchAtLogin(true)).toBe(true);
    expect(shell.calls).toEqual([
      ['get_launch_at_login', undefined],
      ['set_launch_at_login', { enabled: true }],
    ]);
  });

  it.each([
    ['the native error text', () => { throw 'Could not write the autostart entry: Permission denied'; }, 'Could not write the autostart entry: Permission denied'],
    ['an answer that is not a flag', () => null, 'set_launch_at_login returned no flag'],
  ])('rejects with %s', async (_name, answer, text) => {
    shell.answers.set('set_launch_at_login', answer);
    await expect(bridge.setLaunchAtLogin(false)).rejects.toSatisfy((e: unknown) => String(e instanceof Error ? e.message : e) === text);
  });

  it('rejects outside the shell without calling anything', async () => {
    shell.inside = false;
    await expect(bridge.getLaunchAtLogin()).rejects.toThrow();
    await expect(bridge.setLaunchAtLogin(true)).rejects.toThrow();
    expect(shell.calls).toEqual([]);
  });
});

// The focus notice is one line of advice in the settings panel: anything but
// a text, a failure or a missing shell shows nothing.
describe('focus notice', () => {
  it.each([
    ['a text', () => 'GNOME extensions are turned off', 'GNOME extensions are turned off'],
    ['null (nothing to do)', () => null, null],
    ['an empty text', () => '', null],
    ['an answer that is not a text', () => 42, null],
    ['a native error', () => { throw 'broken'; }, null],
  ])('answers %s', async (_name, answer, expected) => {
    shell.answers.set('get_focus_notice', answer);
    expect(await bridge.getFocusNotice()).toBe(expected);
    expect(shell.calls).toEqual([['get_focus_notice', undefined]]);
  });

  it('asks nothing outside the shell', async () => {
    shell.inside = false;
    expect(await bridge.getFocusNotice()).toBe(null);
    expect(shell.calls).toEqual([]);
  });
});
