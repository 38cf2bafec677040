// Test helper: starts a private substitute service and steers it.
//
//   import { startService, DEMO } from "../devservice/testing.mjs";
//
//   const svc = await startService({ withAuth: true });   // needs `npm run build` in devservice/
//   svc.url        "http://127.0.0.1:PORT"          (overview page at /)
//   svc.apiBase    "http://127.0.0.1:PORT/api/v1"    (what the tracker's ApiClient uses)
//   svc.authUrl    "https://127.0.0.1:PORT"          (hosted-auth project URL; withAuth only)
//   svc.authCertificatePem   PEM of its self-signed certificate (withAuth only)
//
//   const s = await svc.login();                      // { token, orgId, user, headers } for DEMO.accepted
//   await svc.control.fail("POST /time/start", { mode: "error", status: 500, body: { error: "boom" } });
//   await svc.control.fail("/projects", { mode: "drop", count: 2 });
//   await svc.control.fail("POST /screenshots", { mode: "delay", delayMs: 1500 });
//   const reqs = await svc.control.received();        // [{ seq, at, server, method, path, headers, body, fault? }]
//   await svc.control.clear();                        // forget received requests
//   await svc.control.reset();                        // seed data back (tokens too), switches and log cleared
//   await svc.control.setNextIdentity({ email: "new.person@gmail.example", fullName: "New Person" });
//   await svc.stop();
//
// Fault modes (each applies to the next `count` requests, default 1, to that
// route; "METHOD /path" or "/path" for any method; paths relative to /api/v1,
// hosted-auth paths as "/auth/v1/..."; the query is ignored):
//   "drop"      the socket is destroyed without a reply (a transport failure)
//   "error"     `status` (default 500) with a JSON body (`body`, default an envelope
//               { success: false, message, error })
//   "empty"     `status` (default 500) with an empty body
//   "not-json"  `status` (default 200) with an HTML body
//   "delay"     handled normally after `delayMs`
//   "stored-drop"   handled and stored normally, then the socket is destroyed
//                   in place of the reply (the client cannot know it was stored)
//   "stored-delay"  handled and stored normally, the reply sent only after
//                   `delayMs` (make it longer than the client's timeout)
//
// Reply replacements, a switch of their own: the request is handled as usual,
// then answered with the given JSON body (and status, when given):
//   await svc.control.reply("GET /projects", { body: { success: true, data: [null, 7] } });
//
// The service runs as a child process with an in-memory database unless
// `dataDir` is given. `stop()` ends it; a failed start rejects with its output.

import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const HERE = dirname(fileURLToPath(import.meta.url));
const MAIN = join(HERE, "dist", "main.js");

/** Password of every seeded user. */
export const DEMO_PASSWORD = "kestrova-demo";

/** The seeded accounts, by acceptance state. */
export const DEMO = {
  password: DEMO_PASSWORD,
  orgId: "0b6a3c1e-5d2f-4e8a-9c71-2f4d8e6a1b01",
  otherOrgId: "7c2e9f40-1a3b-4c5d-8e6f-90a1b2c3d402",
  /** Accepted the current terms version "2026.8". */
  accepted: { email: "amara.okafor@northwind.example", fullName: "Amara Okafor" },
  /** Accepted an older version ("2025.11"). */
  olderTerms: { email: "jonas.lindqvist@northwind.example", fullName: "Jonas Lindqvist" },
  /** Never accepted. */
  noTerms: { email: "priya.raman@northwind.example", fullName: "Priya Raman" },
  /** The only user of the second organisation. */
  otherOrg: { email: "lena.fischer@oakridge.example", fullName: "Lena Fischer" },
  projects: {
    websiteRedesign: "a1000000-0000-4000-8000-000000000001", // blur off, 3 min, 3 tasks, client
    payrollMigration: "a1000000-0000-4000-8000-000000000002", // blur on, 1 min, 2 tasks, client
    internalTools: "a1000000-0000-4000-8000-000000000003", // blur off, no interval, tasks [], no client
    contractReview: "a1000000-0000-4000-8000-000000000004", // blur on, 0 min, no tasks field, client
    mobileAppQa: "a1000000-0000-4000-8000-000000000005", // blur off, 1 min, 1 task, client
  },
};

/**
 * @param {{ withAuth?: boolean, dataDir?: string, port?: number, timeoutMs?: number }} [options]
 */
export async function startService(options = {}) {
  if (!existsSync(MAIN)) throw new Error(`devservice is not built: ${MAIN} missing (run npm run build in devservice/)`);
  const args = [MAIN, "--port", String(options.port ?? 0), "--quiet"];
  args.push(...(options.dataDir ? ["--data", options.dataDir] : ["--memory"]));
  if (options.withAuth) args.push("--auth-port", "0");
  const child = spawn(process.execPath, args, { stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`devservice did not start in time:\n${output}`)), options.timeoutMs ?? 15000);
    const onData = (chunk) => {
      output += chunk.toString();
      if (/^devservice: ready$/m.test(output)) {
        clearTimeout(timer);
        resolve(undefined);
      }
    };
    child.stdout.on("data", onData);
    child.stderr.on("data", (chunk) => { output += chunk.toString(); });
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`devservice exited with ${code} before it was ready:\n${output}`));
    });
  });
  try {
    await ready;
  } catch (err) {
    child.kill("SIGKILL");
    throw err;
  }
  const apiBase = /^devservice: api (\S+)$/m.exec(output)[1];
  const url = apiBase.replace(/\/api\/v1$/, "");
  const authMatch = /^devservice: hosted auth (\S+)\/auth\/v1$/m.exec(output);
  const authUrl = authMatch ? authMatch[1] : undefined;

  async function call(method, path, body) {
    const res = await fetch(url + "/__control" + path, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok || !json.success) throw new Error(`control ${method} ${path} failed: ${json.message ?? res.status}`);
    return json.data;
  }

  let authCertificatePem;
  if (authUrl) authCertificatePem = (await call("GET", "/auth")).certificatePem;

  const control = {
    /** Fails (or delays) the next `count` requests to `route`; see the modes above. */
    fail: (route, { mode, count, status, delayMs, body } = {}) => call("POST", "/fail", { route, mode, count, status, delayMs, body }),
    /** Removes every pending fault switch. */
    clearFaults: () => call("DELETE", "/fail"),
    /** The next `count` requests to `route` are handled as usual, but answered with `body`
     *  (any JSON value, null included) and, when given, `status`. */
    reply: (route, { body, status, count }) => call("POST", "/reply", { route, body, status, count }),
    /** Removes every pending reply replacement. */
    clearReplies: () => call("DELETE", "/reply"),
    /** Requests received since the start or the last clear, in order; `since` skips up to that seq. */
    received: (since = 0) => call("GET", `/received?since=${since}`),
    /** Forgets the received requests. */
    clear: () => call("DELETE", "/received"),
    /** Seed data back (every token is invalid afterwards), switches and log cleared, default identity. */
    reset: () => call("POST", "/reset"),
    /** The Google account that the hosted-auth stand-in signs in from now on (until changed or reset).
     *  An e-mail of a seeded user is an existing account; any other makes a new account.
     *  `error` makes the authorize redirect carry that OAuth error instead. */
    setNextIdentity: ({ email, fullName, error, errorDescription }) => call("POST", "/identity", { email, fullName, error, errorDescription }),
    /** What the overview page shows: entries, activity samples, screenshots, counts. */
    state: () => call("GET", "/state"),
  };

  /** Signs in with e-mail and password (default: the user who accepted the current terms). */
  async function login(email = DEMO.accepted.email, password = DEMO_PASSWORD) {
    const res = await fetch(apiBase + "/auth/login", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ email, password }),
    });
    const json = await res.json();
    if (!json.success) throw new Error(`login as ${email} failed: ${json.message}`);
    const orgId = json.data.activeOrganization.id;
    return {
      token: json.data.token,
      orgId,
      user: json.data.user,
      organization: json.data.activeOrganization,
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${json.data.token}`, "x-organization-id": orgId },
    };
  }

  let stopped;
  function stop() {
    stopped ??= new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve(undefined);
      const force = setTimeout(() => child.kill("SIGKILL"), 3000);
      child.once("exit", () => {
        clearTimeout(force);
        resolve(undefined);
      });
      child.kill("SIGTERM");
    });
    return stopped;
  }

  return { url, apiBase, authUrl, authCertificatePem, control, login, stop, pid: child.pid, output: () => output };
}
