// Stand-in for the hosted authentication service behind the Google sign-in.
// It answers the calls that the hosted-auth browser client makes for an OAuth
// sign-in, under /auth/v1:
//
//   GET  /authorize?provider=google&redirect_to=URL[&code_challenge=...]
//        303 back to redirect_to: the implicit flow carries the session in the
//        fragment (#access_token=...&refresh_token=...&expires_in=...), the
//        code flow carries ?code=...
//   GET  /user                          the user of the bearer access token
//   POST /token?grant_type=pkce         code exchange (auth_code, code_verifier)
//   POST /token?grant_type=refresh_token
//   POST /logout                        ends the session of the bearer token
//   GET  /settings                      which providers are enabled
//
// Nobody is asked for a password: the Google account that "signs in" is the
// identity set through the control API (sticky until changed or reset;
// by default the seeded user Amara Okafor). Access tokens are HS256 JWTs
// signed with a key made at start, so they die with the process. The service
// API checks them in POST /auth/oauth through `verifyAccessToken`.

import { createHash, createHmac, randomBytes, randomUUID, timingSafeEqual } from "node:crypto";
import type { IncomingMessage, ServerResponse } from "node:http";
import { sendJson } from "./http.js";

export interface Identity {
  email: string;
  fullName: string;
  /** When set, the authorize call returns this OAuth error instead of a session. */
  error?: string;
  errorDescription?: string;
}

export const DEFAULT_IDENTITY: Identity = { email: "amara.okafor@northwind.example", fullName: "Amara Okafor" };

const ACCESS_TOKEN_SECONDS = 3600;

interface HostedUser {
  id: string;
  email: string;
  fullName: string;
  createdAt: string;
  lastSignInAt: string;
}

interface HostedSession {
  id: string;
  userId: string;
  revoked: boolean;
}

interface PendingCode {
  email: string;
  fullName: string;
  challenge: string;
  method: string;
  expiresAt: number;
}

export interface VerifiedAccess {
  email: string;
  fullName: string;
  userId: string;
}

function b64url(data: Buffer | string): string {
  return Buffer.from(data).toString("base64url");
}

export class HostedAuth {
  private readonly key = randomBytes(32);
  private identity: Identity = { ...DEFAULT_IDENTITY };
  private readonly users = new Map<string, HostedUser>(); // by lower-case email
  private readonly sessions = new Map<string, HostedSession>();
  private readonly refreshTokens = new Map<string, string>(); // token -> session id
  private readonly codes = new Map<string, PendingCode>();
  /** Base URL of the HTTPS server, set once it listens; the tokens' issuer. */
  baseUrl = "https://127.0.0.1";

  constructor(private readonly now: () => number = Date.now) {}

  setIdentity(identity: Identity): void {
    this.identity = { ...identity };
  }

  getIdentity(): Identity {
    return { ...this.identity };
  }

  reset(): void {
    this.identity = { ...DEFAULT_IDENTITY };
    this.users.clear();
    this.sessions.clear();
    this.refreshTokens.clear();
    this.codes.clear();
  }

  /** Checks an access token issued here; undefined when forged, expired or signed out. */
  verifyAccessToken(token: string): VerifiedAccess | undefined {
    const parts = token.split(".");
    if (parts.length !== 3) return undefined;
    const [header, payload, signature] = parts as [string, string, string];
    const expected = createHmac("sha256", this.key).update(`${header}.${payload}`).digest();
    const given = Buffer.from(signature, "base64url");
    if (given.length !== expected.length || !timingSafeEqual(given, expected)) return undefined;
    let claims: Record<string, unknown>;
    try {
      claims = JSON.parse(Buffer.from(payload, "base64url").toString("utf8")) as Record<string, unknown>;
    } catch {
      return undefined;
    }
    if (typeof claims.exp !== "number" || claims.exp * 1000 <= this.now()) return undefined;
    const session = this.sessions.get(String(claims.session_id));
    if (!session || session.revoked) return undefined;
    const user = [...this.users.values()].find((u) => u.id === claims.sub);
    if (!user) return undefined;
    return { email: user.email, fullName: user.fullName, userId: user.id };
  }

  /** Handles one request under /auth/v1; `body` is the parsed JSON body, if any. */
  handle(req: IncomingMessage, res: ServerResponse, url: URL, body: unknown): void {
    const path = url.pathname.replace(/^\/auth\/v1/, "");
    res.setHeader("x-supabase-api-version", "2024-01-01");
    if (req.method === "GET" && path === "/authorize") return this.authorize(res, url);
    if (req.method === "GET" && path === "/settings") {
      return sendJson(res, 200, { external: { google: true, email: false }, disable_signup: false, mailer_autoconfirm: true });
    }
    if (!req.headers.apikey) return sendJson(res, 401, { message: "No API key found in request" });
    if (req.method === "GET" && path === "/user") {
      const session = this.bearerSession(req);
      if (!session) return this.authError(res, 401, "bad_jwt", "invalid JWT: unable to parse or verify signature, token is expired or signed out");
      return sendJson(res, 200, this.userRecord(session.user));
    }
    if (req.method === "POST" && path === "/token") return this.token(res, url, body);
    if (req.method === "POST" && path === "/logout") {
      const session = this.bearerSession(req);
      if (!session) return this.authError(res, 401, "bad_jwt", "invalid JWT: token is expired or signed out");
      session.session.revoked = true;
      res.statusCode = 204;
      res.end();
      return;
    }
    this.authError(res, 404, "not_found", `No route for ${req.method} ${url.pathname}`);
  }

  private authError(res: ServerResponse, status: number, code: string, msg: string): void {
    sendJson(res, status, { code, error_code: code, msg });
  }

  private authorize(res: ServerResponse, url: URL): void {
    const provider = url.searchParams.get("provider");
    if (provider !== "google") {
      return this.authError(res, 400, "validation_failed", `Unsupported provider: ${provider ?? "(none)"}`);
    }
    const redirectTo = url.searchParams.get("redirect_to");
    let target: URL;
    try {
      target = new URL(redirectTo ?? "");
    } catch {
      return this.authError(res, 400, "validation_failed", "redirect_to must be an absolute URL");
    }
    if (!["http:", "https:", "kestrova:"].includes(target.protocol)) {
      return this.authError(res, 400, "validation_failed", "redirect_to must use http, https or kestrova");
    }
    const identity = this.identity;
    if (identity.error) {
      const fragment = new URLSearchParams({
        error: identity.error,
        error_code: identity.error,
        error_description: identity.errorDescription ?? "The Google sign-in was cancelled.",
      });
      target.hash = fragment.toString();
      return this.redirect(res, target);
    }
    const challenge = url.searchParams.get("code_challenge");
    if (challenge) {
      const code = randomUUID();
      this.codes.set(code, {
        email: identity.email,
        fullName: identity.fullName,
        challenge,
        method: url.searchParams.get("code_challenge_method") ?? "plain",
        expiresAt: this.now() + 5 * 60_000,
      });
      target.searchParams.set("code", code);
      return this.redirect(res, target);
    }
    const isNew = !this.users.has(identity.email.toLowerCase());
    const session = this.newSession(identity.email, identity.fullName);
    const fragment = new URLSearchParams({
      access_token: session.access_token as string,
      expires_at: String(session.expires_at),
      expires_in: String(session.expires_in),
      provider_token: `ya29.${randomBytes(24).toString("base64url")}`,
      refresh_token: session.refresh_token as string,
      token_type: "bearer",
      type: isNew ? "signup" : "login",
    });
    target.hash = fragment.toString();
    this.redirect(res, target);
  }

  private redirect(res: ServerResponse, target: URL): void {
    res.statusCode = 303;
    res.setHeader("Location", target.toString());
    res.setHeader("Content-Length", 0);
    res.end();
  }

  private token(res: ServerResponse, url: URL, body: unknown): void {
    const grant = url.searchParams.get("grant_type");
    const fields = (body && typeof body === "object" ? body : {}) as Record<string, unknown>;
    if (grant === "pkce") {
      const code = typeof fields.auth_code === "string" ? fields.auth_code : "";
      const verifier = typeof fields.code_verifier === "string" ? fields.code_verifier : "";
      const pending = this.codes.get(code);
      this.codes.delete(code);
      if (!pending || pending.expiresAt < this.now()) {
        return this.authError(res, 404, "flow_state_not_found", "invalid flow state, no valid flow state found");
      }
      const derived = pending.method.toLowerCase() === "s256" ? b64url(createHash("sha256").update(verifier).digest()) : verifier;
      if (derived !== pending.challenge) {
        return this.authError(res, 403, "bad_code_verifier", "code challenge does not match previously saved code verifier");
      }
      return sendJson(res, 200, this.newSession(pending.email, pending.fullName));
    }
    if (grant === "refresh_token") {
      const token = typeof fields.refresh_token === "string" ? fields.refresh_token : "";
      const sessionId = this.refreshTokens.get(token);
      const session = sessionId ? this.sessions.get(sessionId) : undefined;
      if (!session || session.revoked) {
        return this.authError(res, 400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
      }
      this.refreshTokens.delete(token);
      const user = [...this.users.values()].find((u) => u.id === session.userId)!;
      return sendJson(res, 200, this.sessionRecord(user, session));
    }
    this.authError(res, 400, "validation_failed", `unsupported grant_type: ${grant ?? "(none)"}`);
  }

  private bearerSession(req: IncomingMessage): { user: HostedUser; session: HostedSession } | undefined {
    const header = req.headers.authorization ?? "";
    const token = /^Bearer (.+)$/i.exec(header)?.[1];
    if (!token) return undefined;
    const verified = this.verifyAccessToken(token);
    if (!verified) return undefined;
    const claims = JSON.parse(Buffer.from(token.split(".")[1]!, "base64url").toString("utf8")) as { session_id: string };
    const user = this.users.get(verified.email.toLowerCase())!;
    return { user, session: this.sessions.get(claims.session_id)! };
  }

  private newSession(email: string, fullName: string): Record<string, unknown> {
    const nowIso = new Date(this.now()).toISOString();
    const key = email.toLowerCase();
    let user = this.users.get(key);
    if (!user) {
      user = { id: randomUUID(), email, fullName, createdAt: nowIso, lastSignInAt: nowIso };
      this.users.set(key, user);
    }
    user.fullName = fullName;
    user.lastSignInAt = nowIso;
    const session: HostedSession = { id: randomUUID(), userId: user.id, revoked: false };
    this.sessions.set(session.id, session);
    return this.sessionRecord(user, session);
  }

  private sessionRecord(user: HostedUser, session: HostedSession): Record<string, unknown> {
    const iat = Math.floor(this.now() / 1000);
    const exp = iat + ACCESS_TOKEN_SECONDS;
    const header = b64url(JSON.stringify({ alg: "HS256", typ: "JWT" }));
    const payload = b64url(JSON.stringify({
      iss: `${this.baseUrl}/auth/v1`,
      sub: user.id,
      aud: "authenticated",
      exp,
      iat,
      email: user.email,
      phone: "",
      app_metadata: { provider: "google", providers: ["google"] },
      user_metadata: { full_name: user.fullName, name: user.fullName, email: user.email, email_verified: true },
      role: "authenticated",
      aal: "aal1",
      amr: [{ method: "oauth", timestamp: iat }],
      session_id: session.id,
      is_anonymous: false,
      jti: randomUUID(),
    }));
    const signature = createHmac("sha256", this.key).update(`${header}.${payload}`).digest("base64url");
    const refresh = randomBytes(16).toString("base64url");
    this.refreshTokens.set(refresh, session.id);
    return {
      access_token: `${header}.${payload}.${signature}`,
      token_type: "bearer",
      expires_in: ACCESS_TOKEN_SECONDS,
      expires_at: exp,
      refresh_token: refresh,
      user: this.userRecord(user),
    };
  }

  private userRecord(user: HostedUser): Record<string, unknown> {
    const identityData = { email: user.email, email_verified: true, full_name: user.fullName, name: user.fullName, sub: user.id };
    return {
      id: user.id,
      aud: "authenticated",
      role: "authenticated",
      email: user.email,
      email_confirmed_at: user.createdAt,
      phone: "",
      confirmed_at: user.createdAt,
      last_sign_in_at: user.lastSignInAt,
      app_metadata: { provider: "google", providers: ["google"] },
      user_metadata: { ...identityData, provider_id: user.id },
      identities: [{
        identity_id: user.id,
        id: user.id,
        user_id: user.id,
        identity_data: identityData,
        provider: "google",
        last_sign_in_at: user.lastSignInAt,
        created_at: user.createdAt,
        updated_at: user.lastSignInAt,
        email: user.email,
      }],
      created_at: user.createdAt,
      updated_at: user.lastSignInAt,
      is_anonymous: false,
    };
  }
}
