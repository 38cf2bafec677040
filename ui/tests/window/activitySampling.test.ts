// Classification of foreground applications, and the upload of one sample
// per 5th tick. Expected categories are worked by hand from the three lists
// (plain substring, productive first), not computed by the code under test.
import { beforeEach, describe, expect, it } from 'vitest';
import type { SessionController } from '../../src/window/SessionController';
import { classifyApp, isIgnoredApp } from '../../src/window/activitySampling';
import { requestsTo } from '../support/devservice';
import { sessionFixture } from './support/sessionFixture';
import { makeWorld, type World } from './support/sessionHarness';

describe('classification', () => {
  it.each([
    // Productive: whole names and substrings.
    ['Visual Studio Code', 'PRODUCTIVE'],
    ['Code', 'PRODUCTIVE'],
    ['Google Chrome', 'PRODUCTIVE'],
    ['SearchApp', 'PRODUCTIVE'], // through "arc", before any unproductive entry
    ['Xcode', 'PRODUCTIVE'], // contains "x" too, but productive is tested first
    ['  SLACK  ', 'PRODUCTIVE'], // trimmed and lowered
    // Unproductive: the one-letter entry "x" catches every name with an x.
    ['Firefox', 'UNPRODUCTIVE'],
    ['Windows Explorer', 'UNPRODUCTIVE'],
    ['Spotify', 'UNPRODUCTIVE'],
    ['YouTube Music', 'UNPRODUCTIVE'],
    // Neutral: in no list.
    ['Notepad', 'NEUTRAL'],
    ['Desktop Workspace', 'NEUTRAL'], // the probe's fallback record
    ['Kestrova', 'NEUTRAL'], // the tracker's own window under its file description
    ['Gimp', 'NEUTRAL'],
  ] as const)('%j is %s', (name, category) => {
    expect(isIgnoredApp(name)).toBe(false);
    expect(classifyApp(name)).toBe(category);
  });

  it.each([
    'corvane-desktop-tracker',
    'Corvane-Desktop-Tracker',
    '  CORVANE_DESKTOP_TRACKER\t',
    'Dock',
    'System Settings',
    ' loginwindow ',
  ])('%j is never sampled', (name) => {
    expect(isIgnoredApp(name)).toBe(true);
  });

  it.each([
    ['Corvane Desktop Tracker', 'the ignore list matches whole process-style names only'],
    ['corvane-desktop-tracker helper', 'a longer name is not the whole-name match'],
  ])('%j is sampled (%s)', (name) => {
    expect(isIgnoredApp(name)).toBe(false);
  });
});

describe('upload through the tick', () => {
  const fx = sessionFixture();
  let world: World;

  beforeEach(async () => {
    world = await makeWorld(fx.service.apiBase);
  });

  async function trackFiveSeconds(): Promise<SessionController> {
    const controller = await fx.open(world);
    await controller.toggleTimer();
    await world.clock.advance(5_000);
    return controller;
  }

  it('sends one 5-second sample with the name as received', async () => {
    world.native.app = { app_name: '  Firefox ', title: 'Docs — Mozilla Firefox', process_id: 9 };
    const c = await trackFiveSeconds();
    const [upload] = requestsTo(await fx.service.control.received(), 'POST', '/activities');
    expect(upload!.body).toEqual({
      timeEntryId: c.getState().activeEntryId,
      activities: [{ appName: '  Firefox ', windowTitle: 'Docs — Mozilla Firefox', durationSeconds: 5, category: 'UNPRODUCTIVE' }],
    });
    expect(c.getState().activeWindow?.app_name).toBe('  Firefox ');
  });

  it('sends nothing for the tracker itself and for an empty name', async () => {
    world.native.app = { app_name: ' Corvane-Desktop-Tracker ', title: 'Kestrova', process_id: 1 };
    const c = await trackFiveSeconds();
    world.native.app = { app_name: '', title: '', process_id: 0 };
    await world.clock.advance(5_000);
    expect(requestsTo(await fx.service.control.received(), 'POST', '/activities')).toEqual([]);
    expect(c.getTickCount()).toBe(10);
  });

  it('keeps to the session clock when the tick fires late: samples at 5 s and 10 s, one heartbeat at 10 s', async () => {
    const c = await fx.open(world);
    await c.toggleTimer();
    // Nothing fires for the first 3.5 s; the tick then fires every second from there.
    world.clock.stall(3_500);
    await world.clock.advance(2_000);
    const at5 = requestsTo(await fx.service.control.received(), 'POST', '/activities');
    expect(at5, 'the first sample, 5 s into the session').toHaveLength(1);
    expect(c.getState().elapsedSeconds).toBe(5);
    await world.clock.advance(5_000);
    const received = await fx.service.control.received();
    expect(requestsTo(received, 'POST', '/activities')).toHaveLength(2);
    expect(requestsTo(received, 'POST', '/time/heartbeat')).toHaveLength(1);
    expect(c.getState().elapsedSeconds).toBe(10);
  });

  it('queues a failed upload as one batch under the entry id', async () => {
    await fx.service.control.fail('POST /activities', { mode: 'drop' });
    const c = await trackFiveSeconds();
    // The record carries its id in the store and the account it was made under.
    expect(world.queue.getQueuedActivities()).toEqual([
      {
        timeEntryId: String(c.getState().activeEntryId),
        activities: [{ appName: 'Visual Studio Code', windowTitle: 'main.ts', durationSeconds: 5, category: 'PRODUCTIVE' }],
        queuedAt: world.clock.now(),
        recordId: expect.any(String),
        seq: expect.any(Number),
        userId: JSON.parse(world.store.getItem('auth_user')!).id,
        orgId: JSON.parse(world.store.getItem('auth_org')!).id,
      },
    ]);
  });
});
