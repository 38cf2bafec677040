// Launch at login through the real window: the settings panel's box shows
// whether the autostart entry exists, ticking it writes the entry (starting
// this very executable), clearing it removes it, and when the autostart
// folder is read-only the panel shows the error under the box and the box
// returns to the state on disk, in both directions.
//
// Root ignores permission bits; under root the application runs without the
// right to override them (setpriv), so a read-only folder is read-only to it.

import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO, DEMO_APP_ID, REPO, appBinary, driveWindow, launchApp, sleep, startService, waitFor, x, type App, type RunningService } from '../support';

const ARTIFACTS = join(REPO, 'build', 'test-artifacts');

let service: RunningService;
let app: App | undefined;
let entry: string;

const { click, exists, useService, signIn, textOf } = driveWindow(() => app!);

const asRoot = process.getuid?.() === 0;

/** The box's state as the page shows it: checked, and whether it is waiting for the native answer. */
const box = () =>
  app!.evaluate(() => {
    const input = document.querySelector<HTMLInputElement>('[data-testid="launch-box"]');
    return input ? { checked: input.checked, disabled: input.disabled } : null;
  });

/** Waits until the box is settled (not waiting) and shows `checked`. */
const boxSettlesAt = (checked: boolean) =>
  waitFor(`the launch box to settle ${checked ? 'ticked' : 'clear'}`, async () => {
    const b = await box();
    return b !== null && !b.disabled && b.checked === checked;
  });

async function openPanel(): Promise<void> {
  await click('preferences-button');
  await waitFor('the settings panel', () => exists('settings'));
}

/** The Exec value as the session reads it: the one quoted argument, unescaped. */
function execProgram(text: string): string | null {
  const line = /^Exec=(.*)$/m.exec(text)?.[1];
  const quoted = line ? /^"((?:[^"\\]|\\.)*)"$/.exec(line.replace(/\\\\/g, '\\'))?.[1] : undefined;
  return quoted === undefined ? null : quoted.replace(/\\(.)/g, '$1');
}

beforeAll(async () => {
  service = await startService();
  app = await launchApp({
    wrapper: asRoot ? ['setpriv', '--bounding-set=-dac_override,-dac_read_search', '--'] : [],
  });
  // launchApp points XDG_CONFIG_HOME at the profile's home/.config.
  entry = join(app.profile.home, '.config', 'autostart', `${DEMO_APP_ID}.desktop`);
  await useService(service.apiBase);
  await signIn(DEMO.accepted.email);
});

afterAll(async () => {
  const dir = entry && join(entry, '..');
  if (dir && existsSync(dir)) chmodSync(dir, 0o755);
  await app?.close().catch(() => app?.kill());
  await service?.stop();
});

describe('launch at login', () => {
  it('starts unticked with nothing written, and the box writes and removes the entry', async () => {
    await openPanel();
    await boxSettlesAt(false);
    expect(existsSync(entry)).toBe(false);
    expect(await exists('launch-error')).toBe(false);

    await click('launch-box');
    await boxSettlesAt(true);
    const text = readFileSync(entry, 'utf8');
    expect(execProgram(text)).toBe(realpathSync(appBinary()));
    expect(text).toMatch(/^Type=Application$/m);
    expect(text).toMatch(/^Name=Kestrova$/m);

    // The panel reads the entry again at every opening.
    await click('settings-close');
    await openPanel();
    await boxSettlesAt(true);

    await click('launch-box');
    await boxSettlesAt(false);
    expect(existsSync(entry)).toBe(false);
    await click('settings-close');
  });

  it('shows the error under the box and returns it to the state on disk when the folder is read-only', async () => {
    const dir = join(entry, '..');
    mkdirSync(dir, { recursive: true });
    chmodSync(dir, 0o555);
    await openPanel();
    await boxSettlesAt(false);
    await click('launch-box');
    const error = await waitFor('the error under the box', () => textOf('launch-error'));
    expect(error).toBe('Could not write the autostart entry: Permission denied');
    await boxSettlesAt(false);
    expect(existsSync(entry)).toBe(false);
    mkdirSync(ARTIFACTS, { recursive: true });
    // For the picture only, taken from the X server as the user sees the
    // window: WebKit's own snapshot (WebDriver's screenshot) never answers
    // while this panel is open in a view that renders without accelerated
    // compositing, as the shell's does.
    await sleep(1000);
    x(app!.display, 'import', ['-window', (await app!.mainWindow()).id, join(ARTIFACTS, 'settings-launch-error.png')]);

    // The other way: an entry that cannot be removed stays ticked.
    chmodSync(dir, 0o755);
    await click('launch-box');
    await boxSettlesAt(true);
    expect(await exists('launch-error')).toBe(false);
    chmodSync(dir, 0o555);
    await click('launch-box');
    expect(await waitFor('the error under the box', () => textOf('launch-error'))).toBe(
      'Could not remove the autostart entry: Permission denied',
    );
    await boxSettlesAt(true);
    expect(existsSync(entry)).toBe(true);
    chmodSync(dir, 0o755);
  });
});

describe('launch at login that the desktop would not run, and entries of others', () => {
  // A program in a folder whose name holds "%": GLib refuses such an Exec
  // line, so an entry would never start it; and an entry of that name that
  // another program's setup wrote.
  let other: App | undefined;
  let folder: string;
  const drive = driveWindow(() => other!);
  const otherBox = () =>
    other!.evaluate(() => {
      const input = document.querySelector<HTMLInputElement>('[data-testid="launch-box"]');
      return input ? { checked: input.checked, disabled: input.disabled } : null;
    });
  const settlesClear = () =>
    waitFor('the launch box to settle clear', async () => {
      const b = await otherBox();
      return b !== null && !b.disabled && !b.checked;
    });

  beforeAll(async () => {
    folder = mkdtempSync(join(tmpdir(), 'kestrova-100%-'));
    const binary = join(folder, 'corvane-desktop-tracker');
    copyFileSync(appBinary(), binary);
    chmodSync(binary, 0o755);
    other = await launchApp({ binary });
    await drive.useService(service.apiBase);
    await drive.signIn(DEMO.accepted.email);
  });
  afterAll(async () => {
    await other?.close().catch(() => other?.kill());
    rmSync(folder, { recursive: true, force: true });
  });

  it('refuses a program path with "%" with a line under the box and writes nothing', async () => {
    const file = join(other!.profile.home, '.config', 'autostart', `${DEMO_APP_ID}.desktop`);
    await drive.click('preferences-button');
    await waitFor('the settings panel', () => drive.exists('settings'));
    await settlesClear();
    await drive.click('launch-box');
    const error = await waitFor('the error under the box', () => drive.textOf('launch-error'));
    expect(error).toContain('holds a "%", which desktops do not start at login');
    await settlesClear();
    expect(existsSync(file)).toBe(false);
    mkdirSync(ARTIFACTS, { recursive: true });
    await sleep(1000);
    x(other!.display, 'import', ['-window', (await other!.mainWindow()).id, join(ARTIFACTS, 'settings-launch-refused.png')]);

    // Another program's entry of that name: shown off, kept when ticked.
    mkdirSync(join(file, '..'), { recursive: true });
    const foreign = '[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/true\n';
    writeFileSync(file, foreign);
    await drive.click('settings-close');
    await drive.click('preferences-button');
    await waitFor('the settings panel', () => drive.exists('settings'));
    await settlesClear();
    await drive.click('launch-box');
    expect(await waitFor('the error under the box', () => drive.textOf('launch-error'))).toContain(
      'An autostart entry that the tracker did not write is already at',
    );
    await settlesClear();
    expect(readFileSync(file, 'utf8')).toBe(foreign);
  });
});
