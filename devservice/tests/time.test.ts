// Time entries, heartbeats, screenshots and activity samples.
import jpeg from "jpeg-js";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { DEMO, request, startService, type Service } from "./helpers";

let svc: Service;
let amara: Awaited<ReturnType<Service["login"]>>;

beforeAll(async () => {
  svc = await startService();
});
afterAll(() => svc?.stop());
beforeEach(async () => {
  await svc.control.reset();
  amara = await svc.login();
});

const start = (who: typeof amara, body: unknown) => request(svc, "POST", "/time/start", { headers: who.headers, body });

/** A real JPEG of the given size, made by an independent encoder. */
function jpegDataUrl(width = 16, height = 8): string {
  const data = Buffer.alloc(width * height * 4);
  for (let i = 0; i < data.length; i += 4) data.set([i % 255, 80, 160, 255], i);
  return "data:image/jpeg;base64," + jpeg.encode({ data, width, height }, 75).data.toString("base64");
}

describe("open entries", () => {
  it("refuses a second open entry for the same user with a message, and keeps the first", async () => {
    const first = await start(amara, { projectId: DEMO.projects.websiteRedesign, notes: "Layout" });
    expect(first.status).toBe(201);
    expect(first.json.data.id).toEqual(expect.any(String));
    const second = await start(amara, { notes: "Another" });
    expect(second.status).toBe(409);
    expect(second.json).toMatchObject({ success: false, message: expect.stringMatching(/already running/) });
    const active = await request(svc, "GET", "/time/active", { headers: amara.headers });
    expect(active.json.data.id).toBe(first.json.data.id);
  });

  it("lets another user of the organisation run an entry at the same time", async () => {
    const jonas = await svc.login(DEMO.olderTerms.email);
    expect((await start(amara, { notes: "a" })).status).toBe(201);
    expect((await start(jonas, { notes: "b" })).status).toBe(201);
  });

  it("allows a new entry once the first is stopped", async () => {
    const first = await start(amara, { notes: "a" });
    const stop = await request(svc, "POST", "/time/stop", { headers: amara.headers, body: { notes: "done", timeEntryId: first.json.data.id } });
    expect(stop.json.data).toMatchObject({ id: first.json.data.id, status: "COMPLETED", notes: "done" });
    expect((await start(amara, { notes: "b" })).status).toBe(201);
    const again = await request(svc, "POST", "/time/stop", { headers: amara.headers, body: { timeEntryId: first.json.data.id } });
    expect(again.status).toBe(409);
  });

  it("restores the running entry with its whole project and task", async () => {
    await start(amara, { projectId: DEMO.projects.payrollMigration, taskId: "b1000000-0000-4000-8000-000000000021", notes: "Mapping" });
    const active = (await request(svc, "GET", "/time/active", { headers: amara.headers })).json.data;
    expect(active).toMatchObject({
      notes: "Mapping",
      isBillable: true,
      elapsedSeconds: expect.any(Number),
      project: { id: DEMO.projects.payrollMigration, blurScreenshots: true, screenshotIntervalMins: 1, tasks: expect.any(Array) },
      task: { name: "Data mapping", priority: "URGENT" },
    });
  });

  it.each([
    ["false", false, false],
    ["true", true, true],
    ["absent", undefined, true],
  ])("keeps a start's isBillable %s through the stop and the recent entries", async (_name, flag, stored) => {
    const first = await start(amara, { notes: "a", ...(flag === undefined ? {} : { isBillable: flag }) });
    expect(first.json.data.isBillable).toBe(stored);
    const active = (await request(svc, "GET", "/time/active", { headers: amara.headers })).json.data;
    expect(active.isBillable).toBe(stored);
    await request(svc, "POST", "/time/stop", { headers: amara.headers, body: { timeEntryId: first.json.data.id } });
    const recent = (await request(svc, "GET", "/time/entries?limit=1", { headers: amara.headers })).json.data.entries;
    expect(recent[0]).toMatchObject({ id: first.json.data.id, isBillable: stored });
  });

  it.each([
    ["an unknown project", { projectId: "nope", notes: "x" }, 404],
    ["a task of another project", { projectId: DEMO.projects.websiteRedesign, taskId: "b1000000-0000-4000-8000-000000000021", notes: "x" }, 404],
    ["a task without a project", { taskId: "b1000000-0000-4000-8000-000000000011", notes: "x" }, 400],
    ["notes that are not text", { notes: 5 }, 400],
  ])("refuses a start with %s", async (_name, body, status) => {
    const reply = await start(amara, body);
    expect(reply.status).toBe(status);
    expect(reply.json.message).toEqual(expect.any(String));
  });

  it("refuses heartbeats for a temporary offline id and for another user's entry", async () => {
    const jonas = await svc.login(DEMO.olderTerms.email);
    const entry = (await start(jonas, { notes: "x" })).json.data.id;
    for (const id of ["offline_session_1767605400000_ab12c", entry]) {
      const reply = await request(svc, "POST", "/time/heartbeat", { headers: amara.headers, body: { timeEntryId: id } });
      expect(reply.status).toBe(404);
    }
    const own = await request(svc, "POST", "/time/heartbeat", { headers: jonas.headers, body: { timeEntryId: entry } });
    expect(own.json).toMatchObject({ success: true, data: { timeEntryId: entry } });
  });
});

describe("recent entries", () => {
  it("lists finished entries newest first, at most `limit`", async () => {
    const made: string[] = [];
    for (let hour = 8; hour < 12; hour++) {
      const hh = String(hour).padStart(2, "0");
      const reply = await request(svc, "POST", "/time/manual", {
        headers: amara.headers,
        body: { projectId: DEMO.projects.internalTools, startTime: `2026-01-05T${hh}:00:00.000Z`, endTime: `2026-01-05T${hh}:30:00.000Z`, notes: `h${hour}`, isBillable: false },
      });
      expect(reply.status).toBe(201);
      expect(reply.json.data.durationSeconds).toBe(1800);
      made.push(reply.json.data.id);
    }
    await start(amara, { notes: "running" });
    const reply = await request(svc, "GET", "/time/entries?limit=3", { headers: amara.headers });
    const entries = reply.json.data.entries;
    expect(entries.map((e: any) => e.notes)).toEqual(["h11", "h10", "h9"]);
    expect(entries[0]).toMatchObject({ id: made[3], durationSeconds: 1800, isBillable: false, project: { name: "Internal Tools" } });
  });

  it("refuses a manual entry that ends before it starts", async () => {
    const reply = await request(svc, "POST", "/time/manual", {
      headers: amara.headers,
      body: { startTime: "2026-01-05T10:00:00.000Z", endTime: "2026-01-05T09:00:00.000Z" },
    });
    expect(reply.status).toBe(400);
    expect(reply.json.message).toContain("endTime");
  });
});

describe("screenshots", () => {
  let entryId: string;
  beforeEach(async () => {
    entryId = (await start(amara, { notes: "shots" })).json.data.id;
  });
  const shot = (storagePath: unknown) => ({ timeEntryId: entryId, storagePath, activityScore: 42, mouseEvents: 7, keyboardEvents: 3, isBlurred: true });

  it("stores a JPEG data URL that decodes, with its size and flags", async () => {
    const reply = await request(svc, "POST", "/screenshots", { headers: amara.headers, body: shot(jpegDataUrl(32, 16)) });
    expect(reply.status).toBe(201);
    expect(reply.json.data).toMatchObject({ timeEntryId: entryId, width: 32, height: 16, isBlurred: true, activityScore: 42 });
    const state = await svc.control.state();
    expect(state.screenshots[0]).toMatchObject({ id: reply.json.data.id, timeEntryId: entryId, isBlurred: true, activityScore: 42 });
    const image = await fetch(`${svc.url}/__control/screenshots/${reply.json.data.id}`);
    expect(image.headers.get("content-type")).toBe("image/jpeg");
    expect(jpeg.decode(Buffer.from(await image.arrayBuffer())).width).toBe(32);
  });

  // Each bad value with the reason it must be refused.
  const good = jpegDataUrl();
  const base64 = good.slice("data:image/jpeg;base64,".length);
  it.each([
    ["a PNG data URL", "data:image/png;base64," + base64],
    ["a plain URL", "https://cdn.example/shot.jpg"],
    ["no image data", "data:image/jpeg;base64,"],
    ["base64 without padding", "data:image/jpeg;base64," + Buffer.from([0xff, 0xd8, 0xff, 0xe0, 1]).toString("base64").replace(/=+$/, "")],
    ["URL-safe alphabet", "data:image/jpeg;base64,_-" + base64.slice(2)],
    ["bytes that are not a JPEG", "data:image/jpeg;base64," + Buffer.from("GIF89a plus some bytes").toString("base64")],
    ["a truncated JPEG", "data:image/jpeg;base64," + Buffer.from(base64, "base64").subarray(0, 40).toString("base64")],
    ["a number", 12345],
  ])("refuses %s", async (_reason, storagePath) => {
    const reply = await request(svc, "POST", "/screenshots", { headers: amara.headers, body: shot(storagePath) });
    expect(reply.status).toBe(400);
    expect(reply.json.message).toContain("storagePath");
  });

  // jpeg-js takes a second or so for a large capture; the service decodes on
  // a worker thread so that the requests arriving meanwhile are answered.
  it("answers a heartbeat while a large screenshot is still being decoded", async () => {
    const width = 2560;
    const height = 1440;
    const data = Buffer.alloc(width * height * 4);
    let seed = 7;
    for (let i = 0; i < data.length; i++) data[i] = seed = (seed * 1103515245 + 12345) & 0xff; // noise: slow to decode
    const big = "data:image/jpeg;base64," + jpeg.encode({ data, width, height }, 90).data.toString("base64");
    const settled: string[] = [];
    const upload = request(svc, "POST", "/screenshots", { headers: amara.headers, body: shot(big) }).then((r) => {
      settled.push("screenshot");
      return r;
    });
    while (!(await svc.control.received()).some((r) => r.path === "/api/v1/screenshots")) {
      await new Promise((r) => setTimeout(r, 5));
    }
    const beat = await request(svc, "POST", "/time/heartbeat", { headers: amara.headers, body: { timeEntryId: entryId } });
    settled.push("heartbeat");
    expect(beat.status).toBe(200);
    expect((await upload).json.data).toMatchObject({ width, height });
    expect(settled).toEqual(["heartbeat", "screenshot"]);
  });

  it.each([
    ["activityScore", 101],
    ["activityScore", 4.5],
    ["mouseEvents", -1],
    ["isBlurred", "yes"],
  ])("refuses %s = %j", async (field, value) => {
    const reply = await request(svc, "POST", "/screenshots", { headers: amara.headers, body: { ...shot(good), [field]: value } });
    expect(reply.status).toBe(400);
    expect(reply.json.message).toContain(field);
  });
});

describe("activity samples", () => {
  it("stores samples with their categories and refuses an unknown category", async () => {
    const entryId = (await start(amara, { notes: "a" })).json.data.id;
    const sample = { appName: "Code", windowTitle: "api.ts — devservice", durationSeconds: 5, category: "PRODUCTIVE" };
    const ok = await request(svc, "POST", "/activities", { headers: amara.headers, body: { timeEntryId: entryId, activities: [sample] } });
    expect(ok.json).toMatchObject({ success: true, data: { count: 1 } });
    const bad = await request(svc, "POST", "/activities", { headers: amara.headers, body: { timeEntryId: entryId, activities: [{ ...sample, category: "FUN" }] } });
    expect(bad.status).toBe(400);
    expect(bad.json.message).toContain("category");
    const state = await svc.control.state();
    expect(state.activities.map((a: any) => [a.appName, a.category])).toEqual([["Code", "PRODUCTIVE"]]);
  });
});
