// Memory of the tracker's whole process tree (PSS: each shared page counted
// in proportion) while tracking, after 0, 5, 10 and 15 captures taken with
// the "Snapshot" button (each shown in the preview and uploaded), next to
// the bare window measured in the same run. Absolute figures differ a lot
// from one machine to the next; the ratio to the bare window is the figure.
import { it } from 'vitest';
import { DEMO, driveWindow, sharedDisplay, startService } from '../support';
import { pssBytes } from './procTree';
import { signedInTracker, startBare, writeResult } from './window';

const CAPTURE_COUNTS = [0, 5, 10, 15];
const MB = 1024 * 1024;

it('measures the memory of the window over captures', async () => {
  const display = await sharedDisplay();
  const service = await startService();
  try {
    const bare = await startBare(display);
    const bareMb = pssBytes(bare.pid) / MB;
    await bare.stop();
    console.log(`memory bare: ${bareMb.toFixed(1)} MB`);

    const app = await signedInTracker(service, DEMO.accepted.email);
    const { click, waitForText } = driveWindow(() => app);
    await click('start-stop');
    await waitForText('status-label', 'Active Work Session');
    await new Promise((r) => setTimeout(r, 3000));
    const tracker: Record<number, number> = {};
    // Counts the previews shown: a mark of each image (its length and last
    // characters), so the page holds no extra copy of any.
    await app.evaluate(() => {
      const w = window as unknown as { __previews: number };
      w.__previews = 0;
      let last = '';
      new MutationObserver(() => {
        const src = document.querySelector('img[alt="Screen capture preview"]')?.getAttribute('src') ?? '';
        const mark = `${src.length}:${src.slice(-64)}`;
        if (src && mark !== last) {
          last = mark;
          w.__previews += 1;
        }
      }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['src'] });
    });
    const previews = () => app.evaluate(() => (window as unknown as { __previews: number }).__previews);
    let taken = 0;
    for (const count of CAPTURE_COUNTS) {
      for (; taken < count; taken++) {
        const before = await previews();
        await click('snapshot');
        const start = Date.now();
        while ((await previews()) === before && Date.now() - start < 15_000) await new Promise((r) => setTimeout(r, 100));
        await new Promise((r) => setTimeout(r, 500));
      }
      // Memory as it stands once the page has had a moment to collect.
      await new Promise((r) => setTimeout(r, 2000));
      tracker[count] = pssBytes(app.pid) / MB;
      console.log(`memory tracker after ${count} captures: ${tracker[count]!.toFixed(1)} MB (${(tracker[count]! / bareMb).toFixed(2)}x bare)`);
    }
    await click('start-stop');
    await waitForText('status-label', 'Ready to Track');
    await app.close();
    writeResult('memory', { bareMb, trackerMb: tracker });
  } finally {
    await service.stop();
  }
}, 900_000);
