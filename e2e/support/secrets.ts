// A private Secret Service for a test: a session bus of its own with an
// unlocked gnome-keyring on it, so the application can protect its stored
// credential (and read it back on the next run). Pass `address` as
// DBUS_SESSION_BUS_ADDRESS.

import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { waitFor } from './display';

export interface SecretService {
  address: string;
  stop(): Promise<void>;
}

function ended(child: ChildProcess): Promise<void> {
  return new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.once('exit', () => r())));
}

export async function startSecretService(): Promise<SecretService> {
  const home = mkdtempSync(join(tmpdir(), 'kestrova-keyring-'));
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  bus.stdout!.on('data', (c: Buffer) => (out += c.toString()));
  const address = await waitFor('the session bus address', () => out.includes('\n') && out.split('\n')[0]!.trim(), 10_000);
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_RUNTIME_DIR: home };
  const keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], { env, stdio: ['pipe', 'ignore', 'ignore'] });
  keyring.stdin!.end('PASS');
  const owned = () =>
    new Promise<boolean>((resolve) => {
      const q = spawn('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
      let reply = '';
      q.stdout!.on('data', (c: Buffer) => (reply += c.toString()));
      q.on('exit', () => resolve(/boolean true/.test(reply)));
    });
  await waitFor('the Secret Service on the session bus', owned, 10_000, 100);
  return {
    address,
    async stop() {
      keyring.kill('SIGTERM');
      bus.kill('SIGTERM');
      await Promise.all([ended(keyring), ended(bus)]);
      rmSync(home, { recursive: true, force: true });
    },
  };
}
