// Fault switches, the received log and reset, through the control API.
import { request as httpRequest } from "node:http";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { request, startService, type Service } from "./helpers";

let svc: Service;
let auth: Awaited<ReturnType<Service["login"]>>;

beforeAll(async () => {
  svc = await startService();
});
afterAll(() => svc?.stop());
beforeEach(async () => {
  await svc.control.reset();
  auth = await svc.login();
});

describe("fault modes", () => {
  it("drop: the connection closes without any reply", async () => {
    await svc.control.fail("POST /time/start", { mode: "drop" });
    await expect(request(svc, "POST", "/time/start", { headers: auth.headers, body: { notes: "n" } })).rejects.toThrow();
    // The dropped start never reached the handler: no entry is open.
    const active = await request(svc, "GET", "/time/active", { headers: auth.headers });
    expect(active.json.data).toBeNull();
  });

  it("drop with a delay: a slow link that gives up; the connection closes after the delay, nothing stored", async () => {
    await svc.control.fail("POST /time/start", { mode: "drop", delayMs: 400 });
    const began = Date.now();
    await expect(request(svc, "POST", "/time/start", { headers: auth.headers, body: { notes: "n" } })).rejects.toThrow();
    expect(Date.now() - began).toBeGreaterThanOrEqual(380);
    const active = await request(svc, "GET", "/time/active", { headers: auth.headers });
    expect(active.json.data).toBeNull();
  });

  it("error: the given status with the default envelope, or with the given JSON body", async () => {
    await svc.control.fail("/time/start", { mode: "error", status: 503 });
    await svc.control.fail("/time/start", { mode: "error", status: 500, body: { error: "database unavailable" } });
    const first = await request(svc, "POST", "/time/start", { headers: auth.headers, body: { notes: "n" } });
    expect(first.status).toBe(503);
    expect(first.json).toMatchObject({ success: false, message: expect.stringContaining("503") });
    const second = await request(svc, "POST", "/time/start", { headers: auth.headers, body: { notes: "n" } });
    expect(second.status).toBe(500);
    expect(second.json).toEqual({ error: "database unavailable" });
  });

  it("empty: the given status with no body at all", async () => {
    await svc.control.fail("POST /time/start", { mode: "empty", status: 500 });
    const reply = await request(svc, "POST", "/time/start", { headers: auth.headers, body: { notes: "n" } });
    expect(reply.status).toBe(500);
    expect(reply.text).toBe("");
  });

  it("not-json: a 2xx reply whose body does not parse as JSON", async () => {
    await svc.control.fail("GET /projects", { mode: "not-json" });
    const reply = await request(svc, "GET", "/projects", { headers: auth.headers });
    expect(reply.status).toBe(200);
    expect(reply.text.length).toBeGreaterThan(0);
    expect(reply.json).toBeUndefined();
  });

  it("delay: the reply comes after later, undelayed requests and is otherwise normal", async () => {
    await svc.control.fail("GET /projects", { mode: "delay", delayMs: 700 });
    const order: string[] = [];
    const slow = request(svc, "GET", "/projects", { headers: auth.headers }).then((r) => { order.push("projects"); return r; });
    const fast = request(svc, "GET", "/time/active", { headers: auth.headers }).then((r) => { order.push("active"); return r; });
    const [slowReply] = await Promise.all([slow, fast]);
    expect(order).toEqual(["active", "projects"]);
    expect(slowReply.status).toBe(200);
    expect(slowReply.json.data.length).toBeGreaterThan(0);
  });

  // The outcome is unknown to the client, yet the service has the record.
  it.each([
    ["stored-drop", { mode: "stored-drop" as const }],
    ["stored-delay", { mode: "stored-delay" as const, delayMs: 60_000 }],
  ])("%s: the request is stored although the client gets no reply", async (_name, fault) => {
    await svc.control.fail("POST /time/start", fault);
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(new Error("client timeout")), 500);
    const sent = fetch(svc.apiBase + "/time/start", {
      method: "POST",
      headers: auth.headers,
      body: JSON.stringify({ notes: "stored anyway" }),
      signal: controller.signal,
    });
    await expect(sent).rejects.toThrow();
    clearTimeout(timer);
    const active = await request(svc, "GET", "/time/active", { headers: auth.headers });
    expect(active.json.data).toMatchObject({ notes: "stored anyway" });
  });

  it("stored-delay: the held reply is the normal one once the delay has passed", async () => {
    await svc.control.fail("POST /time/start", { mode: "stored-delay", delayMs: 1500 });
    const started = Date.now();
    const order: string[] = [];
    const slow = request(svc, "POST", "/time/start", { headers: auth.headers, body: { notes: "late" } }).then((r) => {
      order.push("start");
      return r;
    });
    // Stored while its reply still waits (the start may need a moment to arrive).
    let active = await request(svc, "GET", "/time/active", { headers: auth.headers });
    for (let i = 0; i < 20 && active.json.data === null; i++) {
      await new Promise((r) => setTimeout(r, 20));
      active = await request(svc, "GET", "/time/active", { headers: auth.headers });
    }
    order.push("active");
    const reply = await slow;
    expect(order).toEqual(["active", "start"]);
    expect(active.json.data).toMatchObject({ notes: "late" });
    expect(reply.status).toBe(201);
    expect(reply.json.data.id).toBe(active.json.data.id);
    expect(Date.now() - started).toBeGreaterThanOrEqual(1400);
  });

  it("stored-drop applies per path and count: the third request is answered normally", async () => {
    await svc.control.fail("POST /time/heartbeat", { mode: "stored-drop", count: 2 });
    const start = await request(svc, "POST", "/time/start", { headers: auth.headers, body: { notes: "n" } });
    const id = start.json.data.id;
    const outcomes: string[] = [];
    for (let i = 0; i < 3; i++) {
      outcomes.push(
        await request(svc, "POST", "/time/heartbeat", { headers: auth.headers, body: { timeEntryId: id } }).then(
          (r) => String(r.status),
          () => "dropped",
        ),
      );
    }
    expect(outcomes).toEqual(["dropped", "dropped", "200"]);
    const got = (await svc.control.received()).filter((r: any) => r.path.endsWith("/time/heartbeat"));
    expect(got.map((r: any) => r.fault ?? "none")).toEqual(["stored-drop", "stored-drop", "none"]);
  });

  it("applies to exactly `count` requests of the matching method and path only", async () => {
    await svc.control.fail("POST /time/heartbeat", { mode: "error", status: 502, count: 2 });
    const statuses: number[] = [];
    // A GET to the same path and another route are not affected.
    statuses.push((await request(svc, "GET", "/time/heartbeat", { headers: auth.headers })).status);
    statuses.push((await request(svc, "GET", "/time/active", { headers: auth.headers })).status);
    for (let i = 0; i < 3; i++) {
      statuses.push((await request(svc, "POST", "/time/heartbeat", { headers: auth.headers, body: { timeEntryId: "none" } })).status);
    }
    expect(statuses).toEqual([405, 200, 502, 502, 404]);
  });

  it("matches a route whatever its query", async () => {
    await svc.control.fail("GET /time/entries", { mode: "empty", status: 500 });
    const reply = await request(svc, "GET", "/time/entries?limit=10", { headers: auth.headers });
    expect(reply.status).toBe(500);
  });

  it("never fails a CORS preflight", async () => {
    await svc.control.fail("/time/start", { mode: "drop" });
    const pre = await fetch(svc.apiBase + "/time/start", {
      method: "OPTIONS",
      headers: { Origin: "kestrova://localhost", "Access-Control-Request-Method": "POST" },
    });
    expect(pre.status).toBe(204);
    await expect(request(svc, "POST", "/time/start", { headers: auth.headers, body: {} })).rejects.toThrow();
  });

  it.each([
    [{ route: "POST /time/start", mode: "explode" }, "mode"],
    [{ route: "time/start", mode: "drop" }, "route"],
    [{ route: "/time/start", mode: "delay" }, "delayMs"],
    [{ route: "/time/start", mode: "stored-delay" }, "delayMs"],
    [{ route: "/time/start", mode: "error", status: 99 }, "status"],
  ])("refuses a bad switch %j", async (body, word) => {
    const res = await fetch(svc.url + "/__control/fail", { method: "POST", body: JSON.stringify(body) });
    expect(res.status).toBe(400);
    expect((await res.json()).message).toContain(word);
  });
});

describe("reply replacements", () => {
  const malformed = { success: true, data: [null, 7, "text", { id: "p", name: 5 }] };

  it("answer exactly `count` requests of the route with the given body, then the route's own reply", async () => {
    await svc.control.reply("GET /projects", { body: malformed, count: 2 });
    const replies = [];
    for (let i = 0; i < 3; i++) replies.push(await request(svc, "GET", "/projects", { headers: auth.headers }));
    // Another method or route is not affected.
    const active = await request(svc, "GET", "/time/active", { headers: auth.headers });
    expect(replies.map((r) => r.status)).toEqual([200, 200, 200]);
    expect(replies[0]!.json).toEqual(malformed);
    expect(replies[1]!.json).toEqual(malformed);
    expect(replies[2]!.json.data).toHaveLength(5);
    expect(replies[0]!.headers.get("content-type")).toContain("application/json");
    expect(active.json).toMatchObject({ success: true, data: null });
  });

  it("still run the handler: a replaced start opens the entry; the status is the handler's unless given", async () => {
    await svc.control.reply("POST /time/start", { body: { success: true, data: null } });
    await svc.control.reply("/time/entries", { body: null, status: 200 });
    const start = await request(svc, "POST", "/time/start", { headers: auth.headers, body: { notes: "kept open" } });
    expect(start.status).toBe(201);
    expect(start.json).toEqual({ success: true, data: null });
    expect((await request(svc, "GET", "/time/active", { headers: auth.headers })).json.data.notes).toBe("kept open");
    const entries = await request(svc, "GET", "/time/entries?limit=10", { headers: auth.headers });
    expect(entries.text).toBe("null");
  });

  it("give way to a fault, which does not use up the replacement", async () => {
    await svc.control.fail("GET /projects", { mode: "drop" });
    await svc.control.reply("GET /projects", { body: malformed });
    await expect(request(svc, "GET", "/projects", { headers: auth.headers })).rejects.toThrow();
    expect((await request(svc, "GET", "/projects", { headers: auth.headers })).json).toEqual(malformed);
  });

  it("are listed, cleared on their own and by reset", async () => {
    await svc.control.reply("GET /projects", { body: malformed, count: 3 });
    const pending = await fetch(svc.url + "/__control/reply").then((r) => r.json());
    expect(pending.data).toEqual([{ method: "GET", path: "/projects", body: malformed, status: null, remaining: 3 }]);
    await svc.control.clearReplies();
    expect((await request(svc, "GET", "/projects", { headers: auth.headers })).json.data).toHaveLength(5);
    await svc.control.reply("GET /projects", { body: malformed });
    await svc.control.reset();
    const fresh = await svc.login();
    expect((await request(svc, "GET", "/projects", { headers: fresh.headers })).json.data).toHaveLength(5);
  });

  it.each([
    [{ route: "GET /projects" }, "body"],
    [{ route: "projects", body: 1 }, "route"],
    [{ route: "/projects", body: 1, count: 0 }, "count"],
    [{ route: "/projects", body: 1, status: 700 }, "status"],
  ])("refuse a bad switch %j", async (body, word) => {
    const res = await fetch(svc.url + "/__control/reply", { method: "POST", body: JSON.stringify(body) });
    expect(res.status).toBe(400);
    expect((await res.json()).message).toContain(word);
  });
});

describe("received log", () => {
  it("lists requests in order with method, path, headers and parsed body, and clears", async () => {
    await svc.control.clear();
    await request(svc, "POST", "/time/start", { headers: auth.headers, body: { projectId: "p1", notes: "Design" } });
    await request(svc, "GET", "/time/entries?limit=10", { headers: auth.headers });
    await svc.control.fail("/activities", { mode: "drop" });
    await request(svc, "POST", "/activities", { headers: auth.headers, rawBody: "not json" }).catch(() => undefined);
    const got = await svc.control.received();
    expect(got.map((r: any) => `${r.method} ${r.path}`)).toEqual([
      "POST /api/v1/time/start",
      "GET /api/v1/time/entries?limit=10",
      "POST /api/v1/activities",
    ]);
    expect(got[0].body).toEqual({ projectId: "p1", notes: "Design" });
    expect(got[0].headers["x-organization-id"]).toBe(auth.orgId);
    expect(got[0].headers.authorization).toBe(`Bearer ${auth.token}`);
    expect(got[1].body).toBeNull();
    expect(got[2]).toMatchObject({ body: "not json", fault: "drop" });
    expect(got[1].seq).toBeGreaterThan(got[0].seq);
    expect(await svc.control.received(got[1].seq)).toHaveLength(1);
    await svc.control.clear();
    expect(await svc.control.received()).toEqual([]);
  });
});

describe("who may use the control API", () => {
  // A web page elsewhere could fire a form post at 127.0.0.1; a rebound DNS name would carry a foreign Host.
  it.each([
    ["a foreign page origin", { Origin: "https://evil.example" }],
    ["a foreign Host", { Host: "evil.example:8787" }],
  ])("refuses a reset from %s and keeps the data", async (_name, headers) => {
    await request(svc, "POST", "/time/start", { headers: auth.headers, body: { notes: "kept" } });
    const status = await new Promise<number>((resolve, reject) => {
      const req = httpRequest(svc.url + "/__control/reset", { method: "POST", headers }, (res) => {
        res.resume();
        resolve(res.statusCode ?? 0);
      });
      req.on("error", reject);
      req.end();
    });
    expect(status).toBe(403);
    expect((await request(svc, "GET", "/time/active", { headers: auth.headers })).json.data.notes).toBe("kept");
  });
});

describe("reset", () => {
  it("puts the seed back: entries gone, tokens invalid, switches cleared", async () => {
    await request(svc, "POST", "/time/start", { headers: auth.headers, body: { notes: "n" } });
    await svc.control.fail("/projects", { mode: "drop", count: 5 });
    await svc.control.reset();
    const stale = await request(svc, "GET", "/projects", { headers: auth.headers });
    expect(stale.status).toBe(401);
    const fresh = await svc.login();
    expect((await request(svc, "GET", "/time/active", { headers: fresh.headers })).json.data).toBeNull();
    expect((await request(svc, "GET", "/projects", { headers: fresh.headers })).json.data).toHaveLength(5);
  });
});
