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
    // The web view fills the window, so at zoom 1 the page is exactly as many
    // CSS pixels across as the window's inner size; a zoomed page has fewer
    // (or more). The page learns of a resize a moment after the X window has
    // its new size (the resizes above), so the baseline is taken only once
    // the page has caught up with the window.
    const pageSize = () => app.evaluate(() => ({ width: window.innerWidth, height: window.innerHeight }));
    const before = await waitFor('the page to fill the window', async () => {
      const page = await pageSize();
      const win = innerSize(app.display, id);
      return page.width === win.width && page.height === win.height ? page : false;
    }, 10_000);

    await app.evaluate(() => {
      const seen: string[] = [];
      (window as any).__zoomKeys = seen;
      addEventListener('keydown', (e) => {
        if (!['Control', 'Shift'].includes(e.key)) seen.push(`${e.ctrlKey ? 'ctrl+' : ''}${e.key}`);
      }, true);
      addEventListener('mousemove', () => ((window as any).__pointerIn = true), { once: true });
      addEventListener('wheel', (e) => {
        if (e.ctrlKey) seen.push(e.deltaY < 0 ? 'ctrl+wheel-up' : 'ctrl+wheel-down');
      }, true);
    });
    // Real input (XTEST) to the focused window under the pointer, as from the
    // user's keyboard and mouse.
    x(app.display, 'xdotool', ['windowactivate', '--sync', id]);
    await waitFor('the window to have the focus', () => Number(x(app.display, 'xdotool', ['getwindowfocus']).trim()) === Number(id), 5_000);
    x(app.display, 'xdotool', ['mousemove', '--window', id, '100', '100']);
    await waitFor('the pointer over the page', () => app.evaluate(() => (window as any).__pointerIn === true), 5_000);
    x(app.display, 'xdotool', ['keydown', 'ctrl', 'click', '4', 'click', '4', 'keyup', 'ctrl']);
    // Two wheel steps may reach the page as one event.
    await waitFor('the page to receive the wheel', () => app.evaluate(() => ((window as any).__zoomKeys as string[]).includes('ctrl+wheel-up')), 10_000);
    for (const keys of ['ctrl+plus', 'ctrl+equal', 'ctrl+minus', 'ctrl+minus', 'ctrl+KP_Add']) {
      x(app.display, 'xdotool', ['key', '--clearmodifiers', keys]);
    }
    // The web view hands key presses to the page one at a time, each after the
    // one before has been handled by the page and by the window; so once the
    // page has the trailing Escape every shortcut before it has had its effect.
    x(app.display, 'xdotool', ['key', 'Escape']);
    const seen = await waitFor('the page to receive the shortcuts', async () => {
      const keys = await app.evaluate(() => (window as any).__zoomKeys as string[]);
      return keys.includes('Escape') ? keys : false;
    }, 10_000);
    expect(seen.filter((k) => k !== 'ctrl+wheel-up')).toEqual(['ctrl++', 'ctrl+=', 'ctrl+-', 'ctrl+-', 'ctrl++', 'Escape']);

    expect(await pageSize()).toEqual(before);
    expect(innerSize(app.display, id)).toEqual(before);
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
