// The window's animations run only while a person can be looking at them:
// with the window focused and nothing lying over it. Another window taking
// the focus (through the window manager, as a click elsewhere would) stops
// every animated mark of the page; the focus coming back starts them again;
// an open overlay stops those beneath it. A stopped mark is at rest: no
// inline opacity or transform, and none of the page's CSS animations runs.
import { spawn, type ChildProcess } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { driveWindow, launchApp, managedWindows, startService, waitFor, x, type App, type RunningService } from '../support';

let service: RunningService;
let app: App;
let other: ChildProcess | undefined;
let appWindow: string;
let otherWindow: string;

const { click, exists, useService, signIn } = driveWindow(() => app);

/**
 * The looks the animated marks take over a little more than a second
 * (inline opacity and transform; "|" is at rest), whether the root carries
 * the motion mark, and how many CSS animations run.
 */
const motion = () =>
  app.evaluate(async () => {
    const looks = new Set<string>();
    for (let i = 0; i < 8; i++) {
      for (const el of Array.from(document.querySelectorAll<HTMLElement>('.motion-pulse, .status-ring, .motion-spin'))) {
        looks.add(`${el.style.opacity}|${el.style.transform}`);
      }
      await new Promise((r) => setTimeout(r, 150));
    }
    return {
      looks: [...looks],
      marked: document.documentElement.hasAttribute('data-motion'),
      cssAnimations: document.getAnimations().filter((a) => a.playState === 'running').length,
    };
  });

const activate = (id: string) => x(app.display, 'xdotool', ['windowactivate', '--sync', id]);

async function expectMotion(on: boolean, why: string): Promise<void> {
  const moving = (s: Awaited<ReturnType<typeof motion>>) => s.looks.length > 1;
  const atRest = (s: Awaited<ReturnType<typeof motion>>) => s.looks.length === 1 && s.looks[0] === '|';
  const state = await waitFor(
    `animations ${on ? 'running' : 'stopped'} (${why})`,
    async () => {
      const s = await motion();
      return (on ? moving(s) : atRest(s)) ? s : false;
    },
    10_000,
  );
  expect(moving(state), why).toBe(on);
  expect(state.cssAnimations, why).toBe(0);
}

beforeAll(async () => {
  service = await startService();
  app = await launchApp();
  await useService(service.apiBase);
  await signIn('amara.okafor@northwind.example');
  // A running session: the idle window has no animated mark (its activity row says "Not tracking").
  await click('start-stop');
  await waitFor('the session', async () => (await app.evaluate(() => document.querySelector('[data-testid="status-label"]')?.textContent)) === 'Active Work Session');
  appWindow = (await app.mainWindow()).id;
  // A second client on the same display that can take the focus.
  other = spawn('xmessage', ['-title', 'elsewhere', '-geometry', '300x100+600+100', 'elsewhere'], {
    env: { ...process.env, DISPLAY: app.display.name },
    stdio: 'ignore',
  });
  // xmessage sets no _NET_WM_PID: found by its title.
  otherWindow = await waitFor('the other window', () => managedWindows(app.display).find((w) => w.title === 'elsewhere')?.id ?? false);
});

afterAll(async () => {
  other?.kill();
  await app?.close().catch(() => app?.kill());
  await service?.stop();
});

describe('animations follow the focus', () => {
  it('run while the window has the focus, stop when another window takes it, run again when it comes back', async () => {
    activate(appWindow);
    await expectMotion(true, 'focused');
    activate(otherWindow);
    await expectMotion(false, 'another window focused');
    activate(appWindow);
    await expectMotion(true, 'focused again');
  });

  it('stop beneath an open overlay and run again once it has closed', async () => {
    activate(appWindow);
    await expectMotion(true, 'focused, no overlay');
    await click('preferences-button');
    await waitFor('the settings panel', () => exists('settings'));
    await expectMotion(false, 'settings panel open');
    await click('settings-close');
    await waitFor('the settings panel to close', async () => !(await exists('settings')));
    await expectMotion(true, 'settings panel closed');
  });
});
