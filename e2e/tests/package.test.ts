// The Debian package as a user's IT department receives it: `make package`
// builds it (the production build, KESTROVA_API_BASE empty), lintian,
// desktop-file-validate and appstreamcli accept it, and the executable
// unpacked from it (dpkg-deb -x into a temporary root) opens its window with
// the launcher's WM class and signs in against https://<site host>/api/v1.
//
// The sign-in request never reaches the network: the web view's proxy is a
// local one that records the tunnel the request asks for (CONNECT
// host:port) and refuses it; the page's own request log (every fetch the
// window makes, recorded in the page) gives the full URL.

import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_APP_ID, REPO, driveWindow, launchApp, waitFor, x, type App } from '../support';

const SITE_HOST = (process.env.KESTROVA_SITE_HOST ?? 'kestrova.com').toLowerCase();
const APP_ID = 'com.corvane.tracker';
const ARCH = spawnSync('dpkg', ['--print-architecture'], { encoding: 'utf8' }).stdout.trim();
const DEB = join(REPO, 'build', 'package', `kestrova-tracker_1.0.0_${ARCH}.deb`);

let root: string;
let buildSeconds = 0;

function run(cmd: string, args: string[]): { status: number | null; out: string } {
  const r = spawnSync(cmd, args, { encoding: 'utf8', maxBuffer: 16 << 20 });
  return { status: r.status, out: `${r.stdout}${r.stderr}` };
}

/** `make TARGET VARS...`, asynchronously so the worker stays responsive; resolves with its output. */
function make(...args: string[]): Promise<string> {
  return new Promise((resolve, reject) => {
    const child = spawn('make', ['--no-print-directory', '-C', REPO, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (c: Buffer) => (out += c.toString()));
    child.stderr.on('data', (c: Buffer) => (out += c.toString()));
    child.on('exit', (code) => (code === 0 ? resolve(out) : reject(new Error(`make ${args.join(' ')} failed (${code}):\n${out}`))));
  });
}

/** Every file below dir, relative to it, sorted. */
function filesBelow(dir: string): string[] {
  return (readdirSync(dir, { recursive: true, withFileTypes: true }) as import('node:fs').Dirent[])
    .filter((d) => !d.isDirectory())
    .map((d) => join(d.parentPath, d.name).slice(dir.length + 1))
    .sort();
}

/** Width and height from a PNG's header. */
function pngSize(path: string): [number, number] {
  const b = readFileSync(path);
  expect(b.subarray(1, 4).toString()).toBe('PNG');
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
}

/** The [Desktop Entry] keys of a desktop file. */
function desktopKeys(text: string): Map<string, string> {
  const keys = new Map<string, string>();
  for (const line of text.split('\n')) {
    const m = /^([A-Za-z0-9-]+)=(.*)$/.exec(line);
    if (m) keys.set(m[1]!, m[2]!);
  }
  return keys;
}

beforeAll(async () => {
  const started = Date.now();
  await make('package');
  buildSeconds = (Date.now() - started) / 1000;
  console.log(`[package] make package took ${buildSeconds.toFixed(1)} s`);
  root = mkdtempSync(join(tmpdir(), 'kestrova-package-'));
  const unpacked = run('dpkg-deb', ['-x', DEB, root]);
  expect(unpacked.status, unpacked.out).toBe(0);
}, 900_000);

afterAll(() => {
  if (root) rmSync(root, { recursive: true, force: true });
});

describe('the package', () => {
  it('passes lintian without errors', () => {
    const r = run('lintian', ['--tag-display-limit', '0', DEB]);
    expect(r.out.split('\n').filter((l) => l.startsWith('E: ')), r.out).toEqual([]);
    expect(r.status, r.out).toBe(0);
  });

  it('names its dependencies from the linked libraries and recommends a Secret Service', () => {
    const field = (name: string) => run('dpkg-deb', ['-f', DEB, name]).out.trim();
    expect(field('Package')).toBe('kestrova-tracker');
    expect(field('Version')).toBe('1.0.0');
    expect(field('Architecture')).toBe(ARCH);
    // shlibdeps: the packages of the libraries the executable links.
    const depends = field('Depends').split(/,\s*/).map((d) => d.split(' ')[0]);
    for (const lib of ['libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libsecret-1-0', 'libturbojpeg0', 'libc6']) {
      expect(depends).toContain(lib);
    }
    expect(field('Recommends')).toBe('xdg-utils, gnome-keyring | kwalletmanager | keepassxc');
  });

  it('installs the executable, the icons, the desktop entry and the AppStream data', () => {
    const exe = join(root, 'usr/bin/corvane-desktop-tracker');
    expect(statSync(exe).mode & 0o777).toBe(0o755);
    // 48 x 48 is the size the icon theme specification requires of every theme.
    for (const size of [16, 32, 48, 64, 128, 256]) {
      expect(pngSize(join(root, `usr/share/icons/hicolor/${size}x${size}/apps/${APP_ID}.png`))).toEqual([size, size]);
    }
    // The GNOME Shell extension in both forms, each for its shell versions.
    const ext = (uuid: string) => join(root, `usr/share/gnome-shell/extensions/${uuid}`);
    // Only the legacy form runs here (GNOME Shell 43, the gnome layer); the
    // ES-module form at least parses as a module, the other as a script.
    const forms = [
      { uuid: 'focus@tracker.corvane.com', versions: ['45', '46', '47', '48'], marker: 'export default class', parse: ['--input-type=module'] },
      { uuid: 'focus-legacy@tracker.corvane.com', versions: ['43', '44'], marker: 'function init()', parse: ['--input-type=commonjs'] },
    ];
    for (const form of forms) {
      const meta = JSON.parse(readFileSync(join(ext(form.uuid), 'metadata.json'), 'utf8'));
      expect({ uuid: meta.uuid, versions: meta['shell-version'] }).toEqual({ uuid: form.uuid, versions: form.versions });
      const code = readFileSync(join(ext(form.uuid), 'extension.js'), 'utf8');
      expect(code).toContain(form.marker);
      expect(code).toContain(`["${APP_ID}", "${APP_ID}.Devel"]`);
      const parsed = spawnSync(process.execPath, [...form.parse, '--check'], { input: code, encoding: 'utf8' });
      expect(parsed.status, parsed.stderr).toBe(0);
    }
    // The production build: no trace of the demo service's address.
    expect(readFileSync(exe).includes('127.0.0.1:8787')).toBe(false);
  });

  it('has a desktop entry that desktop-file-validate accepts', () => {
    const file = join(root, `usr/share/applications/${APP_ID}.desktop`);
    const text = readFileSync(file, 'utf8');
    const keys = desktopKeys(text);
    expect(Object.fromEntries(['Name', 'GenericName', 'Icon', 'Exec', 'Categories', 'StartupWMClass', 'SingleMainWindow', 'Terminal', 'X-KDE-Wayland-Interfaces'].map((k) => [k, keys.get(k)]))).toEqual({
      Name: 'Kestrova',
      GenericName: 'Time Tracker',
      Icon: APP_ID,
      Exec: '/usr/bin/corvane-desktop-tracker',
      Categories: 'Office;ProjectManagement;',
      StartupWMClass: APP_ID,
      SingleMainWindow: 'true',
      Terminal: 'false',
      'X-KDE-Wayland-Interfaces': 'org_kde_plasma_window_management',
    });
    const r = run('desktop-file-validate', [file]);
    // SingleMainWindow came with version 1.5 of the Desktop Entry format;
    // validators older than desktop-file-utils 0.27 call it an unknown key.
    // There the rest of the entry is validated without that one line.
    const unknownKey = /key "SingleMainWindow" in group "Desktop Entry", but keys extending the format should start with "X-"/;
    if (r.status !== 0 && r.out.trim().split('\n').every((l) => unknownKey.test(l))) {
      const copy = join(root, `${APP_ID}.desktop`);
      writeFileSync(copy, text.replace(/^SingleMainWindow=true\n/m, ''));
      const rest = run('desktop-file-validate', [copy]);
      expect(rest.out).toBe('');
      expect(rest.status).toBe(0);
    } else {
      expect(r.out).toBe('');
      expect(r.status).toBe(0);
    }
  });

  it('has AppStream data that appstreamcli accepts, with a screenshot, the release and a content rating', () => {
    const file = join(root, `usr/share/metainfo/${APP_ID}.metainfo.xml`);
    const r = run('appstreamcli', ['validate', '--no-net', '--pedantic', file]);
    expect(r.status, r.out).toBe(0);
    const xml = readFileSync(file, 'utf8');
    expect(xml).toContain(`<id>${APP_ID}</id>`);
    expect(xml).toContain(`<launchable type="desktop-id">${APP_ID}.desktop</launchable>`);
    expect(xml).toMatch(/<screenshot type="default">[\s\S]*<image[^>]*>https:\/\/[^<]+\.png<\/image>/);
    expect(xml).toMatch(/<release version="1\.0\.0" date="\d{4}-\d{2}-\d{2}"/);
    expect(xml).toContain('<content_rating type="oars-1.1"/>');
  });
});

describe('make install / make uninstall', () => {
  it('put the package\'s files under DESTDIR/PREFIX and take them away again', async () => {
    const dest = mkdtempSync(join(tmpdir(), 'kestrova-install-'));
    try {
      await make('install', 'PREFIX=/opt/kestrova', `DESTDIR=${dest}`);
      const prefix = join(dest, 'opt/kestrova');
      expect(filesBelow(prefix)).toEqual(filesBelow(join(root, 'usr')));
      // The launcher starts the program where this prefix put it, in PATH or not.
      const entry = readFileSync(join(prefix, `share/applications/${APP_ID}.desktop`), 'utf8');
      expect(desktopKeys(entry).get('Exec')).toBe('/opt/kestrova/bin/corvane-desktop-tracker');
      await make('uninstall', 'PREFIX=/opt/kestrova', `DESTDIR=${dest}`);
      expect(filesBelow(dest)).toEqual([]);
    } finally {
      rmSync(dest, { recursive: true, force: true });
    }
  }, 300_000);
});

describe('the unpacked executable', () => {
  let app: App | undefined;
  let proxy: Server;
  const tunnels: string[] = [];
  const { click, exists, type, waitForText } = driveWindow(() => app!);

  beforeAll(async () => {
    // Records each request line and refuses it: nothing goes further.
    proxy = createServer((socket) => {
      let head = '';
      socket.on('data', (c: Buffer) => {
        head += c.toString('latin1');
        const end = head.indexOf('\r\n');
        if (end < 0) return;
        tunnels.push(head.slice(0, end));
        socket.end('HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
      });
      socket.on('error', () => undefined);
    });
    await new Promise<void>((r) => proxy.listen(0, '127.0.0.1', () => r()));
    const port = (proxy.address() as { port: number }).port;
    const via = `http://127.0.0.1:${port}`;
    app = await launchApp({
      binary: join(root, 'usr/bin/corvane-desktop-tracker'),
      // GIO's libproxy resolver reads the usual variables; the web view
      // follows it. WebKitWebDriver reaches the program on the loopback.
      env: { GIO_USE_PROXY_RESOLVER: 'libproxy', http_proxy: via, https_proxy: via, no_proxy: '127.0.0.1,localhost', NO_PROXY: undefined },
    });
  }, 120_000);

  afterAll(async () => {
    await app?.close().catch(() => app?.kill());
    await new Promise((r) => proxy?.close(r));
  });

  it('opens its window with the class the desktop entry names', async () => {
    const win = await app!.mainWindow();
    expect(win.title).toBe('Kestrova Tracker');
    expect(x(app!.display, 'xprop', ['-id', win.id, 'WM_CLASS']).trim()).toBe(`WM_CLASS(STRING) = "${APP_ID}", "${APP_ID}"`);
  });

  it('is another application than the demo program: its own guard, instance directory and profile', async () => {
    const { profile } = app!;
    // The demo program starts beside it instead of raising its window.
    const demo = await launchApp({ profile });
    try {
      const win = await demo.mainWindow();
      expect(x(demo.display, 'xprop', ['-id', win.id, 'WM_CLASS']).trim()).toBe(`WM_CLASS(STRING) = "${DEMO_APP_ID}", "${DEMO_APP_ID}"`);
      await demo.evaluate(() => localStorage.setItem('e2e_demo_probe', 'demo data'));
      expect(await demo.evaluate(() => localStorage.getItem('e2e_demo_probe'))).toBe('demo data');
      expect(await app!.evaluate(() => localStorage.getItem('e2e_demo_probe'))).toBeNull();
    } finally {
      await demo.close();
    }
    for (const id of [APP_ID, DEMO_APP_ID]) {
      expect(existsSync(join(profile.dataHome, id, 'webview')), `${id} profile`).toBe(true);
      expect(existsSync(join(profile.appData, id)), `${id} instance directory`).toBe(true);
    }
  });

  it('sends the sign-in to https://<site host>/api/v1/auth/login', async () => {
    await app!.evaluate(() => {
      const w = window as unknown as { __requests: string[]; fetch: typeof fetch };
      w.__requests = [];
      const original = w.fetch.bind(window);
      w.fetch = (input, init) => {
        const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
        w.__requests.push(`${init?.method ?? 'GET'} ${url}`);
        return original(input, init);
      };
    });
    await waitFor('the sign-in form', () => exists('sign-in'));
    await type('email', 'amara.okafor@northwind.example');
    await type('password', 'not-sent-anywhere');
    await click('sign-in-submit');
    await waitForText('sign-in-error', /.+/);
    const requests = await app!.evaluate(() => (window as unknown as { __requests: string[] }).__requests);
    expect(requests).toEqual([`POST https://${SITE_HOST}/api/v1/auth/login`]);
    await waitFor('the proxy to see the tunnel', () => tunnels.length > 0);
    expect(new Set(tunnels)).toEqual(new Set([`CONNECT ${SITE_HOST}:443 HTTP/1.1`]));
  });
});
