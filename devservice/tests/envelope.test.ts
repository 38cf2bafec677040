// Envelope, authentication, body checks and CORS of the service API.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { DEMO, request, startService, type Service } from "./helpers";

let svc: Service;
let auth: Awaited<ReturnType<Service["login"]>>;

beforeAll(async () => {
  svc = await startService();
  auth = await svc.login();
});
afterAll(() => svc?.stop());

// Every endpoint that needs a signed-in caller, with a body that would be accepted.
const AUTHENTICATED: [string, string, unknown][] = [
  ["GET", "/projects", undefined],
  ["GET", "/time/active", undefined],
  ["GET", "/time/entries?limit=10", undefined],
  ["POST", "/time/start", { notes: "n" }],
  ["POST", "/time/stop", {}],
  ["POST", "/time/manual", { startTime: "2026-01-05T09:30:00.000Z", endTime: "2026-01-05T10:30:00.000Z" }],
  ["POST", "/time/heartbeat", { timeEntryId: "x" }],
  ["POST", "/screenshots", { timeEntryId: "x" }],
  ["POST", "/activities", { timeEntryId: "x", activities: [] }],
  ["POST", "/auth/accept-terms", { termsVersion: "2026.8" }],
];

describe("authentication of every authenticated endpoint", () => {
  // The cases the tracker meets: signed out, token from a reset service, no
  // organisation yet, and a token used with another organisation's id.
  const cases: [string, () => Record<string, string>, number][] = [
    ["no Authorization header", () => ({ "x-organization-id": auth.orgId }), 401],
    ["unknown bearer token", () => ({ Authorization: "Bearer kst_not-a-token", "x-organization-id": auth.orgId }), 401],
    ["Authorization without Bearer", () => ({ Authorization: auth.token, "x-organization-id": auth.orgId }), 401],
    ["no x-organization-id", () => ({ Authorization: `Bearer ${auth.token}` }), 403],
    ["another organisation's id", () => ({ Authorization: `Bearer ${auth.token}`, "x-organization-id": DEMO.otherOrgId }), 403],
  ];
  for (const [method, path, body] of AUTHENTICATED) {
    it.each(cases)(`${method} ${path}: %s`, async (_name, headers, status) => {
      const reply = await request(svc, method, path, { headers: headers(), body });
      expect(reply.status).toBe(status);
      expect(reply.json).toMatchObject({ success: false, message: expect.any(String), error: expect.any(String) });
      expect(reply.json.message.length).toBeGreaterThan(0);
    });
  }
});

describe("sign-in", () => {
  it("answers a correct password with token, user and organisation", async () => {
    const reply = await request(svc, "POST", "/auth/login", { body: { email: DEMO.noTerms.email, password: DEMO.password } });
    expect(reply.status).toBe(200);
    expect(reply.json.success).toBe(true);
    expect(reply.json.data.token).toMatch(/^kst_[\w-]{40,}$/);
    expect(reply.json.data.user).toMatchObject({ email: DEMO.noTerms.email, fullName: DEMO.noTerms.fullName });
    expect(reply.json.data.user.termsVersion).toBeUndefined();
    expect(reply.json.data.activeOrganization.id).toBe(DEMO.orgId);
  });

  it("gives each sign-in its own token", async () => {
    const a = await svc.login();
    const b = await svc.login();
    expect(a.token).not.toBe(b.token);
  });

  it.each([
    ["wrong password", { email: DEMO.accepted.email, password: "kestrova-dem0" }],
    ["unknown e-mail", { email: "nobody@northwind.example", password: DEMO.password }],
  ])("refuses a %s with 401 and a message", async (_name, body) => {
    const reply = await request(svc, "POST", "/auth/login", { body });
    expect(reply.status).toBe(401);
    expect(reply.json).toMatchObject({ success: false, message: "Invalid email or password" });
  });

  it("reports the acceptance states of the seeded users", async () => {
    const older = await svc.login(DEMO.olderTerms.email);
    expect(older.user).toMatchObject({ termsVersion: "2025.11", needsLegalAcceptance: true });
    expect(older.user.termsAcceptedAt).toBeTruthy();
    const current = await svc.login(DEMO.accepted.email);
    expect(current.user).toMatchObject({ termsVersion: "2026.8", needsLegalAcceptance: false });
  });

  it("records an acceptance and returns its timestamps", async () => {
    const who = await svc.login(DEMO.noTerms.email);
    const reply = await request(svc, "POST", "/auth/accept-terms", { headers: who.headers, body: { termsVersion: "2026.8" } });
    expect(reply.status).toBe(200);
    expect(reply.json.data).toMatchObject({ termsVersion: "2026.8", needsLegalAcceptance: false });
    expect(Date.parse(reply.json.data.termsAcceptedAt)).not.toBeNaN();
    expect(Date.parse(reply.json.data.privacyAcceptedAt)).not.toBeNaN();
    const again = await svc.login(DEMO.noTerms.email);
    expect(again.user.termsVersion).toBe("2026.8");
  });
});

describe("request bodies", () => {
  // A body that is not JSON, or not an object, never reaches a handler.
  it.each([
    ["POST", "/auth/login", "email=a&password=b"],
    ["POST", "/time/start", "{notes: 'unquoted'}"],
    ["POST", "/time/heartbeat", ""],
    ["POST", "/activities", "[1,2]"],
  ])("%s %s with body %j gets 400", async (method, path, rawBody) => {
    const reply = await request(svc, method, path, { headers: auth.headers, rawBody });
    expect(reply.status).toBe(400);
    expect(reply.json).toMatchObject({ success: false, message: expect.stringMatching(/JSON|body/) });
  });

  // Required fields, each left out of an otherwise good body.
  it.each([
    ["/auth/login", { password: "x" }, "email"],
    ["/auth/login", { email: DEMO.accepted.email }, "password"],
    ["/auth/oauth", { acceptedTerms: true }, "accessToken"],
    ["/auth/accept-terms", {}, "termsVersion"],
    ["/time/manual", { endTime: "2026-01-05T10:30:00.000Z" }, "startTime"],
    ["/time/manual", { startTime: "2026-01-05T10:30:00.000Z", endTime: "yesterday" }, "endTime"],
    ["/time/heartbeat", {}, "timeEntryId"],
    ["/screenshots", {}, "timeEntryId"],
    ["/activities", {}, "timeEntryId"],
  ])("POST %s without a good %s gets 400 naming it", async (path, body, field) => {
    const reply = await request(svc, "POST", path, { headers: auth.headers, body });
    expect(reply.status).toBe(400);
    expect(reply.json.success).toBe(false);
    expect(reply.json.message).toContain(field);
  });

  it("answers an unknown endpoint with a 404 envelope", async () => {
    const reply = await request(svc, "GET", "/time/everything", { headers: auth.headers });
    expect(reply.status).toBe(404);
    expect(reply.json).toMatchObject({ success: false, message: expect.any(String) });
  });
});

describe("CORS", () => {
  const preflight = (origin: string) =>
    fetch(svc.apiBase + "/time/start", {
      method: "OPTIONS",
      headers: {
        Origin: origin,
        "Access-Control-Request-Method": "POST",
        "Access-Control-Request-Headers": "content-type,authorization,x-organization-id",
      },
    });

  it.each(["kestrova://localhost", "http://kestrova.localhost", "http://127.0.0.1:4173", "http://localhost:1420"])(
    "allows the tracker's headers from %s",
    async (origin) => {
      const res = await preflight(origin);
      expect(res.status).toBe(204);
      expect(res.headers.get("access-control-allow-origin")).toBe(origin);
      const allowed = (res.headers.get("access-control-allow-headers") ?? "").toLowerCase();
      for (const h of ["content-type", "authorization", "x-organization-id"]) expect(allowed).toContain(h);
      expect(res.headers.get("access-control-allow-methods")).toContain("POST");
    },
  );

  it.each(["https://evil.example", "http://127.0.0.1.evil.example", "http://kestrova.localhost.evil.example", "null"])("gives no CORS grant to %s", async (origin) => {
    const res = await preflight(origin);
    expect(res.headers.get("access-control-allow-origin")).toBeNull();
  });

  it("sends the grant on the real reply too", async () => {
    const res = await fetch(svc.apiBase + "/projects", { headers: { ...auth.headers, Origin: "kestrova://localhost" } });
    expect(res.headers.get("access-control-allow-origin")).toBe("kestrova://localhost");
  });
});
