// The hosted-auth stand-in over HTTPS (trusting only its own certificate) and
// the service's POST /auth/oauth that takes its access token.
import { createHash, randomBytes } from "node:crypto";
import { request as httpsRequest } from "node:https";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { DEMO, request, startService, type Service } from "./helpers";

let svc: Service;

beforeAll(async () => {
  svc = await startService({ withAuth: true });
});
afterAll(() => svc?.stop());
beforeEach(() => svc.control.reset());

interface AuthReply {
  status: number;
  location?: string;
  json: any;
}

/** One HTTPS request to the stand-in; the certificate must verify for 127.0.0.1. */
function auth(method: string, path: string, options: { token?: string; body?: unknown; apikey?: boolean } = {}): Promise<AuthReply> {
  return new Promise((resolve, reject) => {
    const headers: Record<string, string> = { "Content-Type": "application/json" };
    if (options.apikey !== false) headers.apikey = "public-anon-key-for-the-tests";
    if (options.token) headers.Authorization = `Bearer ${options.token}`;
    const req = httpsRequest(svc.authUrl + path, { method, headers, ca: svc.authCertificatePem }, (res) => {
      let text = "";
      res.on("data", (c) => (text += c));
      res.on("end", () => {
        let json: unknown;
        try { json = JSON.parse(text); } catch { json = undefined; }
        resolve({ status: res.statusCode ?? 0, location: res.headers.location, json });
      });
    });
    req.on("error", reject);
    req.end(options.body === undefined ? undefined : JSON.stringify(options.body));
  });
}

const REDIRECT = "http://127.0.0.1:4173/auth/callback";

async function implicitSignIn(): Promise<URLSearchParams> {
  const reply = await auth("GET", `/auth/v1/authorize?provider=google&redirect_to=${encodeURIComponent(REDIRECT)}&prompt=select_account`, { apikey: false });
  expect(reply.status).toBe(303);
  const back = new URL(reply.location!);
  expect(back.origin + back.pathname).toBe(REDIRECT);
  return new URLSearchParams(back.hash.slice(1));
}

describe("implicit flow", () => {
  it("redirects back with a session in the fragment whose user the stand-in knows", async () => {
    await svc.control.setNextIdentity({ email: "new.person@gmail.example", fullName: "New Person" });
    const fragment = await implicitSignIn();
    expect(fragment.get("token_type")).toBe("bearer");
    expect(Number(fragment.get("expires_in"))).toBeGreaterThan(60);
    expect(fragment.get("refresh_token")).toBeTruthy();
    const user = await auth("GET", "/auth/v1/user", { token: fragment.get("access_token")! });
    expect(user.status).toBe(200);
    expect(user.json).toMatchObject({ email: "new.person@gmail.example", user_metadata: { full_name: "New Person" } });
  });

  it("creates a new account only after the terms are accepted", async () => {
    await svc.control.setNextIdentity({ email: "new.person@gmail.example", fullName: "New Person" });
    const accessToken = (await implicitSignIn()).get("access_token")!;
    const first = await request(svc, "POST", "/auth/oauth", { body: { accessToken } });
    expect(first.status).toBe(400);
    expect(first.json).toMatchObject({
      success: false,
      message: expect.any(String),
      details: { needsTerms: true, email: "new.person@gmail.example", fullName: "New Person" },
    });
    const second = await request(svc, "POST", "/auth/oauth", { body: { accessToken, acceptedTerms: true } });
    expect(second.status).toBe(200);
    expect(second.json.data.user).toMatchObject({ email: "new.person@gmail.example", termsVersion: "2026.8", needsLegalAcceptance: false });
    const headers = { Authorization: `Bearer ${second.json.data.token}`, "x-organization-id": second.json.data.activeOrganization.id };
    const projects = await request(svc, "GET", "/projects", { headers });
    expect(projects.json.data.map((p: any) => p.name)).toEqual(["General"]);
  });

  it("signs an existing account in at once", async () => {
    await svc.control.setNextIdentity({ email: DEMO.olderTerms.email.toUpperCase(), fullName: DEMO.olderTerms.fullName });
    const accessToken = (await implicitSignIn()).get("access_token")!;
    const reply = await request(svc, "POST", "/auth/oauth", { body: { accessToken } });
    expect(reply.status).toBe(200);
    expect(reply.json.data.user).toMatchObject({ email: DEMO.olderTerms.email, termsVersion: "2025.11" });
    expect(reply.json.data.activeOrganization.id).toBe(DEMO.orgId);
  });

  it("refuses a forged, signed-out or missing access token", async () => {
    const accessToken = (await implicitSignIn()).get("access_token")!;
    const [h, p] = accessToken.split(".");
    const forged = `${h}.${p}.${Buffer.from("not the signature").toString("base64url")}`;
    expect((await request(svc, "POST", "/auth/oauth", { body: { accessToken: forged } })).status).toBe(401);
    expect((await auth("POST", "/auth/v1/logout?scope=global", { token: accessToken })).status).toBe(204);
    expect((await request(svc, "POST", "/auth/oauth", { body: { accessToken } })).status).toBe(401);
    expect((await auth("GET", "/auth/v1/user", { token: accessToken })).status).toBe(401);
  });

  it("returns the OAuth error set for the identity in the fragment", async () => {
    await svc.control.setNextIdentity({ email: "x@gmail.example", error: "access_denied", errorDescription: "User cancelled" });
    const fragment = await implicitSignIn();
    expect(fragment.get("access_token")).toBeNull();
    expect(fragment.get("error")).toBe("access_denied");
    expect(fragment.get("error_description")).toBe("User cancelled");
  });
});

describe("code exchange and refresh", () => {
  it("exchanges a code for a session only with the matching verifier, and refreshes it", async () => {
    const verifier = randomBytes(32).toString("base64url");
    const challenge = createHash("sha256").update(verifier).digest("base64url");
    const authorize = (c: string) =>
      auth("GET", `/auth/v1/authorize?provider=google&redirect_to=${encodeURIComponent(REDIRECT)}&code_challenge=${c}&code_challenge_method=s256`);
    const code = new URL((await authorize(challenge)).location!).searchParams.get("code")!;
    const wrong = await auth("POST", "/auth/v1/token?grant_type=pkce", { body: { auth_code: code, code_verifier: "other" } });
    expect(wrong.status).toBe(403);
    const code2 = new URL((await authorize(challenge)).location!).searchParams.get("code")!;
    const session = await auth("POST", "/auth/v1/token?grant_type=pkce", { body: { auth_code: code2, code_verifier: verifier } });
    expect(session.status).toBe(200);
    expect(session.json).toMatchObject({ token_type: "bearer", user: { email: DEMO.accepted.email } });
    // A code is good once.
    expect((await auth("POST", "/auth/v1/token?grant_type=pkce", { body: { auth_code: code2, code_verifier: verifier } })).status).toBe(404);
    const refreshed = await auth("POST", "/auth/v1/token?grant_type=refresh_token", { body: { refresh_token: session.json.refresh_token } });
    expect(refreshed.status).toBe(200);
    expect(refreshed.json.access_token).not.toBe(session.json.access_token);
    const reused = await auth("POST", "/auth/v1/token?grant_type=refresh_token", { body: { refresh_token: session.json.refresh_token } });
    expect(reused.status).toBe(400);
  });
});
