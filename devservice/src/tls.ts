// A self-signed certificate for the hosted-auth listener, made at start with
// the openssl command line (no key ever ships with the project). Valid for
// 127.0.0.1 and localhost, for 7 days; the files live in a private temporary
// directory that is removed again once the PEM texts are read.

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export interface Certificate {
  keyPem: string;
  certPem: string;
}

export function makeSelfSignedCertificate(): Certificate {
  const dir = mkdtempSync(join(tmpdir(), "kestrova-devservice-tls-"));
  try {
    const key = join(dir, "key.pem");
    const cert = join(dir, "cert.pem");
    execFileSync("openssl", [
      "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "7",
      "-keyout", key, "-out", cert,
      "-subj", "/CN=127.0.0.1/O=Kestrova substitute service",
      "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
    ], { stdio: ["ignore", "ignore", "pipe"] });
    return { keyPem: readFileSync(key, "utf8"), certPem: readFileSync(cert, "utf8") };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
