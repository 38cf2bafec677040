// Data kept in a data directory survives a restart; ids stay unique across runs.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { DEMO, request, startService } from "./helpers";

const dir = mkdtempSync(join(tmpdir(), "devservice-persist-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

describe("data directory", () => {
  it("keeps entries, tokens and acceptances across a restart, seeds only once, and never reuses an id", async () => {
    const first = await startService({ dataDir: dir });
    const priya = await first.login(DEMO.noTerms.email);
    const manual = await request(first, "POST", "/time/manual", {
      headers: priya.headers,
      body: { projectId: DEMO.projects.websiteRedesign, startTime: "2026-01-05T09:00:00.000Z", endTime: "2026-01-05T09:45:00.000Z", notes: "before restart" },
    });
    const running = await request(first, "POST", "/time/start", { headers: priya.headers, body: { notes: "still running" } });
    await request(first, "POST", "/auth/accept-terms", { headers: priya.headers, body: { termsVersion: "2026.8" } });
    await first.stop();

    const second = await startService({ dataDir: dir });
    try {
      // The old token still works, and the open entry is still open.
      const active = await request(second, "GET", "/time/active", { headers: priya.headers });
      expect(active.json.data).toMatchObject({ id: running.json.data.id, notes: "still running" });
      const entries = await request(second, "GET", "/time/entries?limit=10", { headers: priya.headers });
      expect(entries.json.data.entries).toEqual([expect.objectContaining({ id: manual.json.data.id, durationSeconds: 2700, notes: "before restart" })]);
      expect((await second.login(DEMO.noTerms.email)).user.termsVersion).toBe("2026.8");
      // The seed was not added a second time.
      expect((await request(second, "GET", "/projects", { headers: priya.headers })).json.data).toHaveLength(5);
      // An id made by the second run differs from every id of the first.
      const stop = await request(second, "POST", "/time/stop", { headers: priya.headers, body: {} });
      const next = await request(second, "POST", "/time/start", { headers: priya.headers, body: { notes: "after restart" } });
      expect(stop.json.data.id).toBe(running.json.data.id);
      expect([manual.json.data.id, running.json.data.id]).not.toContain(next.json.data.id);
    } finally {
      await second.stop();
    }
  });
});
