// Puts the figures of bench/queue/results.json into bench/RESULTS.md as the
// section "Offline queue at its caps (running application)", replacing an
// earlier copy of that section.
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const resultsFile = join(here, "results.json");
const page = join(here, "..", "RESULTS.md");
const r = JSON.parse(readFileSync(resultsFile, "utf8"));
const TITLE = "## Offline queue at its caps (running application)";
const ms = (v) => `${v} ms`;

const section = [
  TITLE,
  "",
  "Written by `bench/queue/queueLag.run.ts` (run by `scripts/bench`) on " + r.when.slice(0, 10) + ". The real tracker",
  "under a 3840 × 2160 Xvfb screen of noise, signed in to a private substitute service, with 25 screenshots",
  "(3.6 MB of incompressible base64 each) and 500 activity batches queued under a session that has not reached",
  "the service, so nothing is sendable. An event-loop lag probe in the page (a 5 ms interval; lag = how late a",
  "callback ran) gives the longest block of the page's thread. Target: no block above 50 ms caused by queue work.",
  "",
  "| phase | longest block | 99th percentile | notes |",
  "|---|---|---|---|",
  `| idle (the probe's floor) | ${ms(r.idle.max)} | ${ms(r.idle.p99)} | ${r.idle.samples} samples |`,
  `| at three sync triggers: a flush with nothing sendable and the badge count (-0.5 s to +2.5 s around each) | ${ms(r.flush.max)} | ${ms(r.flush.p99)} | per trigger: ${(r.flush.perTrigger ?? []).map((v) => v + " ms").join(", ")}; stored records unchanged: ${r.unchanged ? "yes (writes nothing)" : "NO"} |`,
  `| between those triggers (same 46 s) | ${ms(r.outsideFlush.max)} | ${ms(r.outsideFlush.p99)} | the page at rest on a shared machine |`,
  `| three "Snapshot" presses (capture, 4K preview, queue) | ${ms(r.snapshot.max)} | ${ms(r.snapshot.p99)} | images stored afterwards: ${r.imagesAfterSnapshots}; the phase holds the capture's transfer and its preview as well; the queue's share is the record row below |`,
  "",
  "The storage work of queueing one 4K capture at the cap, both ways, in the same page and IndexedDB:",
  "",
  "| form | blocking JavaScript | until stored | longest block |",
  "|---|---|---|---|",
  `| one record + its image (this queue) | ${ms(r.compare.recordSync)} | ${ms(r.compare.recordTotal)} | ${ms(r.compare.recordLag)} |`,
  `| the whole JSON list (${r.compare.listMegabytes} MB: parse, append, drop the oldest, stringify, write) | ${ms(r.compare.wholeSync)} | ${ms(r.compare.wholeTotal)} | ${ms(r.compare.wholeLag)} |`,
  "",
  "The whole-list form did that work at every queue operation and rewrote the list at every flush; the record",
  "form writes only the new record, and a flush writes only what leaves the queue.",
  "",
  // A block caused by the flush shows in every trigger's window; one that
  // shows in a single window (or between triggers) is the shared machine.
  `Triggers whose window held a block over 50 ms: ${(r.flush.perTrigger ?? []).filter((v) => v > 50).length} of ${(r.flush.perTrigger ?? []).length}; ` +
    `longest block between triggers: ${ms(r.outsideFlush.max)}.`,
  "",
].join("\n");

let text = readFileSync(page, "utf8");
const at = text.indexOf(TITLE);
if (at >= 0) {
  const next = text.indexOf("\n## ", at + TITLE.length);
  text = text.slice(0, at) + section + (next >= 0 ? text.slice(next + 1) : "");
} else {
  text = text.replace(/\s*$/, "\n\n") + section;
}
writeFileSync(page, text);
console.log("bench: wrote the queue section of bench/RESULTS.md");
