// The main window as the desktop sees it: title, inner size and its limits
// under a real window manager, the window icon, refused second windows, and
// closing the window ending the process with code 0.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  innerSize,
  launchApp,
  requestSize,
  sizeHints,
  spawnApp,
  waitFor,
  x,
  type App,
} from '../support';
import { closeWindow } from '../support/xwindow';

describe('main window', () => {
  let app: App;
  let id: string;

  beforeAll(async () => {
    app = await launchApp();
    id = (await app.mainWindow()).id;
  });
  afterAll(() => app?.close());

  it('is titled "Kestrova Tracker" on the desktop and in the page', async () => {
    expect((await app.mainWindow()).title).toBe('Kestrova Tracker');
    expect(await app.driver.title()).toBe('Kestrova Tracker');
    expect(await app.driver.url()).toBe('kestrova://localhost/');
  });

  it('opens at an inner size of 380 x 620 with limits 340 x 520 to 480 x 800', () => {
    expect(innerSize(app.display, id)).toEqual({ width: 380, height: 620 });
    expect(sizeHints(app.display, id)).toEqual({ minWidth: 340, minHeight: 520, maxWidth: 480, maxHeight: 800 });
  });

  // The window manager applies the hints to every resize request, as it
  // does when the user drags an edge.
  it.each([
    { ask: [200, 300], get: { width: 340, height: 520 }, why: 'below the minimum' },
    { ask: [2000, 1500], get: { width: 480, height: 800 }, why: 'above the maximum' },
    { ask: [300, 900], get: { width: 340, height: 800 }, why: 'narrow and tall' },
    { ask: [420, 700], get: { width: 420, height: 700 }, why: 'inside the limits' },
  ])('keeps its limits when asked for $ask ($why)', async ({ ask, get }) => {
    requestSize(app.display, id, ask[0]!, ask[1]!);
    await waitFor(`size ${get.width}x${get.height}`, () => {
      const s = innerSize(app.display, id);
      return s.width === get.width && s.height === get.height;
    }, 5_000);
  });

  it('has the 16 x 16 window icon', () => {
    const out = x(app.display, 'xprop', ['-id', id, '_NET_WM_ICON']);
    expect(out).toContain('Icon (16 x 16)');
  });

  it('ignores the zoom shortcuts', async () => {
    const width = await app.evaluate(() => window.innerWidth);
    x(app.display, 'xdotool', ['windowactivate', '--sync', id]);
    for (const keys of ['ctrl+plus', 'ctrl+equal', 'ctrl+minus', 'ctrl+minus', 'ctrl+KP_Add']) {
      x(app.display, 'xdotool', ['key', '--window', id, '--clearmodifiers', keys]);
    }
    x(app.display, 'xdotool', ['keydown', 'ctrl', 'click', '4', 'click', '4', 'keyup', 'ctrl']);
    await new Promise((r) => setTimeout(r, 500));
    // A zoomed page has fewer (or more) CSS pixels across the same window.
    expect(await app.evaluate(() => window.innerWidth)).toBe(width);
  });

  it('refuses pages that ask for a second window', async () => {
    const opened = await app.evaluate(() => {
      const w = window.open('kestrova://localhost/other', '_blank');
      return w === null;
    });
    expect(opened).toBe(true);
    const link = await app.evaluate(() => {
      const a = document.createElement('a');
      a.href = 'kestrova://localhost/elsewhere';
      a.target = '_blank';
      document.body.appendChild(a);
      a.click();
      a.remove();
      return location.href;
    });
    expect(link).toBe('kestrova://localhost/');
    // Give a new window the time to appear if one were created.
    await new Promise((r) => setTimeout(r, 1000));
    expect(app.windows()).toHaveLength(1);
  });
});

describe('closing the window', () => {
  it('ends the process with exit code 0', async () => {
    const proc = await spawnApp();
    const win = await proc.mainWindow();
    closeWindow(proc.display, win.id);
    expect(await proc.exited).toBe(0);
  });
});
