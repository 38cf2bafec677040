// Processor time of the tracker's whole process tree (the application and
// its WebKit processes) while nothing changes but the clock, in three
// states: signed out (the sign-in form), signed in and idle, tracking. Under
// both rendering settings: WebKit's default and WEBKIT_DISABLE_COMPOSITING_MODE=1.
// Next to it, in the same rounds, the bare window. The tracker's window has
// the focus, so its animations run: the figures are those of a window being
// looked at. Share of one core, median of the rounds.
import { it } from 'vitest';
import { DEMO, driveWindow, launchApp, sharedDisplay, startService, waitFor } from '../support';
import { cpuShare } from './procTree';
import { median, signedInTracker, startBare, writeResult } from './window';

const ROUNDS = Number(process.env.KESTROVA_BENCH_ROUNDS ?? 3);
const SECONDS = Number(process.env.KESTROVA_BENCH_SECONDS ?? 10);
// After a load WebKit shows the overlay scroll bar for a moment and fades it
// out (beneath the sign-in form's backdrop blur): measured after it has gone.
const SETTLE_MS = 8000;
const settle = () => new Promise((r) => setTimeout(r, SETTLE_MS));
// The sign-in form's focused field: its caret stops blinking after GTK's
// pause without input (gtk-cursor-blink-timeout, 10 s from the window
// getting the focus); the figure is that of the form being left alone. The
// blinking before it costs what the bare window's focused field costs.
const CARET_PAUSE_MS = 11_000;
const SETTINGS: Record<string, Record<string, string | undefined>> = {
  default: { WEBKIT_DISABLE_COMPOSITING_MODE: undefined },
  'no compositing': { WEBKIT_DISABLE_COMPOSITING_MODE: '1' },
};

it('measures the processor time of the window', async () => {
  const display = await sharedDisplay();
  const service = await startService();
  const figures: Record<string, Record<string, number[]>> = {};
  const add = (setting: string, what: string, share: number) => {
    ((figures[setting] ??= {})[what] ??= []).push(share * 100);
    console.log(`cpu ${setting} ${what}: ${(share * 100).toFixed(2)} %`);
  };
  try {
    for (let round = 0; round < ROUNDS; round++) {
      for (const [setting, env] of Object.entries(SETTINGS)) {
        const bare = await startBare(display, env);
        add(setting, 'bare', await cpuShare(bare.pid, SECONDS));
        await bare.stop();
        // The same with its e-mail field focused, as the sign-in form's is:
        // the caret's blinking alone.
        const caret = await startBare(display, env, ['--focused-field']);
        add(setting, 'bare, field focused', await cpuShare(caret.pid, SECONDS));
        await caret.stop();

        const out = await launchApp({ env });
        await waitFor('the sign-in form', () => driveWindow(() => out).exists('sign-in'));
        await new Promise((r) => setTimeout(r, Math.max(SETTLE_MS, CARET_PAUSE_MS)));
        add(setting, 'signed out', await cpuShare(out.pid, SECONDS));
        await out.close();

        const app = await signedInTracker(service, DEMO.accepted.email, env);
        await settle();
        add(setting, 'idle', await cpuShare(app.pid, SECONDS));
        const { click, waitForText } = driveWindow(() => app);
        await click('start-stop');
        await waitForText('status-label', 'Active Work Session');
        // Past the forced first capture (1.5 s after the start).
        await new Promise((r) => setTimeout(r, 3000));
        add(setting, 'tracking', await cpuShare(app.pid, SECONDS));
        await click('start-stop');
        await waitForText('status-label', 'Ready to Track');
        await app.close();
      }
    }
  } finally {
    await service.stop();
  }
  const medians = Object.fromEntries(
    Object.entries(figures).map(([s, byWhat]) => [s, Object.fromEntries(Object.entries(byWhat).map(([w, v]) => [w, median(v)]))]),
  );
  writeResult('cpu', { rounds: ROUNDS, seconds: SECONDS, medians, all: figures });
  console.log(JSON.stringify(medians, null, 2));
}, 1_800_000);
