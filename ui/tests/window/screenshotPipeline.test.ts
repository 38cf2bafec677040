// The screenshot pipeline through the session controller, with the real
// ApiClient and OfflineQueue against the substitute service and a played
// native side. Expected delays come from the rule itself worked by hand:
// I x 60 000 x (0.35 + r x 0.6) for I = 3 is 63 000 ms at r = 0 and
// 95 500 ms at r = (95 500 / 180 000 - 0.35) / 0.6.
import { beforeEach, describe, expect, it } from 'vitest';
import type { Project } from '../../src/service';
import type { SessionController } from '../../src/window/SessionController';
import { delaySecondsForLog, drawShotDelayMs } from '../../src/window/screenshotPipeline';
import { requestsTo } from '../support/devservice';
import { sessionFixture } from './support/sessionFixture';
import { makeWorld, type World } from './support/sessionHarness';

const fx = sessionFixture();
let world: World;

beforeEach(async () => {
  world = await makeWorld(fx.service.apiBase);
});

const open = () => fx.open(world);

async function uploads() {
  return requestsTo(await fx.service.control.received(), 'POST', '/screenshots').filter((r) => !r.fault);
}

function project(c: SessionController, name: string): Project {
  return c.getState().projects.find((p) => p.name === name)!;
}

const randomLines = () => world.log.matching('[Native Tracker] 🎲 Triggering randomized screenshot');

describe('delay rule', () => {
  it.each([
    // [interval minutes, r, delay ms, seconds in the log line]
    [3, 0, 63_000, 63],
    [3, 0.300925925925926, 95_500, 96], // halves round up
    [3, 0.9999999, 170_999.98, 171],
    [1, 0.5, 39_000, 39],
  ])('I = %s, r = %s gives %s ms', (mins, r, ms, logged) => {
    expect(drawShotDelayMs(mins, r)).toBe(Math.round(ms));
    expect(delaySecondsForLog(drawShotDelayMs(mins, r))).toBe(logged);
  });
});

describe('triggers', () => {
  it('with I = 3 no random capture comes before 63 s, and a 95 500 ms delay is logged as 96 s', async () => {
    const c = await open();
    c.selectProject(project(c, 'Website Redesign'), null);
    world.randoms.push(0, 0.300925925925926);
    await c.toggleTimer();
    const id = c.getState().activeEntryId;
    await world.clock.advance(62_000);
    expect(randomLines()).toEqual([]);
    await world.clock.advance(1_000);
    expect(randomLines()).toEqual([
      '[Native Tracker] 🎲 Triggering randomized screenshot (captured after 63s into ~3m window)...',
    ]);
    // The next delay (95 500 ms) runs from this capture.
    await world.clock.advance(95_000);
    expect(randomLines()).toHaveLength(1);
    await world.clock.advance(1_000);
    expect(randomLines()[1]).toBe(
      '[Native Tracker] 🎲 Triggering randomized screenshot (captured after 96s into ~3m window)...',
    );
    // Forced first capture plus the two random ones, all under the session's id.
    expect((await uploads()).map((r) => r.body.timeEntryId)).toEqual([id, id, id]);
  });

  it('interval 0 stops the native and random triggers but not the forced first capture and the Snapshot button', async () => {
    const c = await open();
    c.selectProject(project(c, 'Contract Review'), null);
    await c.toggleTimer();
    expect(world.native.commands('start_timer').map((x) => x.args)).toEqual([{ intervalSeconds: 0 }]);
    await world.clock.advance(1_500);
    expect(await uploads()).toHaveLength(1);
    world.shell.emit('screenshot_tick');
    await c.whenIdle();
    await world.clock.advance(200_000);
    expect(await uploads()).toHaveLength(1);
    expect(world.log.has('[Native Event] Received screenshot_tick from ')).toBe(true);
    expect(randomLines()).toEqual([]);
    await c.onManualCapture();
    expect(await uploads()).toHaveLength(2);
  });

  it('a native screenshot_tick captures for the running entry, and nothing while idle', async () => {
    const c = await open();
    expect(world.shell.count('screenshot_tick')).toBe(1);
    world.shell.emit('screenshot_tick');
    await c.whenIdle();
    expect(world.native.commands('take_screenshot')).toEqual([]);
    await c.toggleTimer();
    world.shell.emit('screenshot_tick');
    await c.whenIdle();
    expect((await uploads()).map((r) => r.body.timeEntryId)).toEqual([c.getState().activeEntryId]);
    c.dispose();
    expect(world.shell.count('screenshot_tick')).toBe(0);
  });

  it('the idle Snapshot shows a preview and uploads nothing, consuming no counts', async () => {
    const c = await open();
    world.native.mouse = 7;
    await c.onManualCapture();
    expect(c.getState().screenshotUrl).toBe(world.native.shot);
    expect(await uploads()).toEqual([]);
    expect(world.native.commands('snapshot_interval')).toEqual([]);
    expect(world.native.mouse).toBe(7);
  });
});

describe('capture and upload', () => {
  it('privacy mode asks for a blurred capture and reports isBlurred from the request', async () => {
    const c = await open();
    await c.toggleTimer();
    c.setPrivacyMode(true);
    world.native.reportBlurred = false; // what the capture reports is not what is sent
    await c.onManualCapture();
    expect(world.native.commands('take_screenshot').at(-1)!.args).toEqual({ shouldBlur: true });
    const [shot] = await uploads();
    expect(shot!.body.isBlurred).toBe(true);
    expect(c.getState().screenshotUrl).toBe(world.native.blurredShot);
  });

  it('a project that blurs turns privacy mode on; the user may turn it off, the next selection on again', async () => {
    const c = await open();
    c.selectProject(project(c, 'Payroll Migration'), null);
    expect(c.getState().isPrivacyMode).toBe(true);
    c.setPrivacyMode(false);
    c.selectProject(project(c, 'Website Redesign'), null);
    expect(c.getState().isPrivacyMode).toBe(false);
    c.selectProject(project(c, 'Payroll Migration'), null);
    expect(c.getState().isPrivacyMode).toBe(true);
  });

  it('uploads the counts since the previous capture with the activity score', async () => {
    const c = await open();
    await c.toggleTimer();
    world.native.mouse = 12;
    world.native.keyboard = 30;
    world.native.activityScore = 81;
    await c.onManualCapture();
    await c.onManualCapture();
    const [first, second] = await uploads();
    expect(first!.body).toMatchObject({ mouseEvents: 12, keyboardEvents: 30, activityScore: 81, isBlurred: false });
    expect(first!.body.storagePath).toBe(world.native.shot);
    expect(second!.body).toMatchObject({ mouseEvents: 0, keyboardEvents: 0 });
    expect(world.log.has('[Native Tracker] Real screenshot logged for ' + c.getState().activeEntryId + ': 30 keys · 12 clicks · 81% activity')).toBe(true);
  });

  it("a stop between a trigger and its upload keeps the trigger's id", async () => {
    const c = await open();
    await c.toggleTimer();
    const id = c.getState().activeEntryId;
    world.native.holdScreenshots = [];
    world.shell.emit('screenshot_tick');
    const stopped = c.toggleTimer();
    await stopped;
    expect(c.getState().activeEntryId).toBeNull();
    const release = world.native.holdScreenshots;
    world.native.holdScreenshots = null;
    release.forEach((r) => r());
    await c.whenIdle();
    expect((await uploads()).map((r) => r.body.timeEntryId)).toEqual([id]);
  });

  it('a failed upload is queued with the capture, its counts, the blur flag and the time', async () => {
    const c = await open();
    await c.toggleTimer();
    const id = c.getState().activeEntryId;
    world.native.mouse = 3;
    world.native.keyboard = 4;
    world.native.activityScore = 55;
    await fx.service.control.fail('POST /screenshots', { mode: 'drop' });
    await c.onManualCapture();
    // The image is kept apart from the record, in its own object store.
    const queued = world.queue.getQueuedScreenshots();
    expect(queued).toEqual([
      {
        timeEntryId: id,
        activityScore: 55,
        mouseEvents: 3,
        keyboardEvents: 4,
        isBlurred: false,
        queuedAt: world.clock.now(),
        // The image's size, counted against the account's screenshot limit.
        bytes: world.native.shot.length,
        recordId: expect.any(String),
        seq: expect.any(Number),
        userId: JSON.parse(world.store.getItem('auth_user')!).id,
        orgId: JSON.parse(world.store.getItem('auth_org')!).id,
      },
    ]);
    expect(await world.queue.getScreenshotImage(queued[0]!.recordId!)).toBe(world.native.shot);
    expect(world.log.has('[Offline Mode] Network drop, buffering screenshot locally:')).toBe(true);
  });

  it('an error reply with a JSON body counts as logged and is not queued', async () => {
    const c = await open();
    await c.toggleTimer();
    await fx.service.control.fail('POST /screenshots', { mode: 'error', status: 400, body: { success: false, error: 'bad' } });
    await c.onManualCapture();
    expect(world.queue.getQueuedScreenshots()).toEqual([]);
  });
});

describe('desktop refusal', () => {
  const refusal = "Screenshots are not allowed by the desktop. Allow them in the system's privacy settings.";

  it('a refused capture shows the one line under the activity panel, and tracking goes on', async () => {
    const c = await open();
    await c.toggleTimer();
    expect(c.getState().captureNotice).toBe('');
    world.native.screenshotError = refusal;
    await c.onManualCapture();
    expect(c.getState().captureNotice).toBe(refusal);
    expect(c.getState().isTracking).toBe(true);
    // Tracking goes on, and captures are asked for again when they are due.
    world.native.screenshotError = null;
    await c.onManualCapture();
    expect(c.getState().screenshotUrl).toBe(world.native.shot);
    expect(world.native.commands('take_screenshot').length).toBeGreaterThanOrEqual(2);
  });

  it.each([
    // [the native failure, the reason the window gives]
    ['No screen found', 'No screen found'],
    ['The screenshot request was dismissed on the desktop', 'The screenshot request was dismissed on the desktop'],
    [refusal + ' ', refusal + ' '], // not the refusal's exact text: another failure
  ])('a capture failing with "%s" uploads and queues nothing and says why once', async (error, reason) => {
    const c = await open();
    await c.toggleTimer();
    await world.clock.advance(2_000); // the forced first capture is uploaded
    const before = (await uploads()).length;
    const preview = c.getState().screenshotUrl;
    expect(before).toBe(1);
    world.native.screenshotError = error;
    let renders = 0;
    const unsubscribe = c.subscribe(() => renders++);
    await c.onManualCapture();
    await c.onManualCapture();
    unsubscribe();
    expect(c.getState().captureNotice).toBe('Screenshots could not be taken: ' + reason);
    // Said once: the second failure with the same reason changes nothing on screen.
    expect(renders).toBe(1);
    expect(c.getState().screenshotUrl).toBe(preview);
    expect(await uploads()).toHaveLength(before);
    expect(world.queue.getQueuedScreenshots()).toEqual([]);
    // The next capture that works clears the line and is uploaded.
    world.native.screenshotError = null;
    await c.onManualCapture();
    expect(c.getState().captureNotice).toBe('');
    expect(await uploads()).toHaveLength(before + 1);
  });

  it('a capture answered without an image uploads nothing; the refusal line is not replaced by a later failure', async () => {
    const c = await open();
    await c.toggleTimer();
    world.native.shot = '';
    await c.onManualCapture();
    expect(c.getState().captureNotice).toBe('Screenshots could not be taken: The capture returned no image');
    world.native.screenshotError = refusal;
    await c.onManualCapture();
    world.native.screenshotError = 'No screen found';
    await c.onManualCapture();
    expect(c.getState().captureNotice).toBe(refusal);
    await world.clock.advance(2_000);
    expect(await uploads()).toEqual([]);
  });
});
