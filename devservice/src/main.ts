// Entry point of the substitute Kestrova service.
//
//   node dist/main.js [--port N] [--data DIR | --memory] [--auth-port N]
//
// --port       API port (default: DEVSERVICE_PORT, else 8787; 0 picks a free one)
// --data DIR   keep the data in DIR/devservice.sqlite3 (default ./devservice-data)
// --memory     keep the data in memory only (tests)
// --auth-port  also start the hosted-auth stand-in over HTTPS on this port (0: free)
// --quiet      no access log (one line per request on standard output otherwise)
//
// Once listening it prints, one per line:
//   devservice: api http://127.0.0.1:PORT/api/v1
//   devservice: hosted auth https://127.0.0.1:PORT/auth/v1     (with --auth-port)
//   devservice: ready
// and stops cleanly on SIGINT or SIGTERM.

import { startService } from "./server.js";
import { makeSelfSignedCertificate } from "./tls.js";

interface Args {
  port: number;
  dataDir: string | null;
  authPort?: number;
  quiet: boolean;
}

function parsePort(text: string | undefined, name: string): number {
  const n = Number(text);
  if (text === undefined || !/^\d+$/.test(text) || n > 65535) {
    throw new Error(`${name} must be a port number from 0 to 65535, got ${JSON.stringify(text)}`);
  }
  return n;
}

function parseArgs(argv: string[]): Args {
  const args: Args = { port: parsePort(process.env.DEVSERVICE_PORT ?? "8787", "DEVSERVICE_PORT"), dataDir: "devservice-data", quiet: false };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const value = () => {
      const v = argv[++i];
      if (v === undefined) throw new Error(`${arg} needs a value`);
      return v;
    };
    if (arg === "--port") args.port = parsePort(value(), "--port");
    else if (arg === "--auth-port") args.authPort = parsePort(value(), "--auth-port");
    else if (arg === "--data") args.dataDir = value();
    else if (arg === "--memory") args.dataDir = null;
    else if (arg === "--quiet") args.quiet = true;
    else if (arg === "--help" || arg === "-h") {
      console.log("usage: node dist/main.js [--port N] [--data DIR | --memory] [--auth-port N] [--quiet]");
      process.exit(0);
    } else throw new Error(`unknown argument ${arg}`);
  }
  return args;
}

async function main(): Promise<void> {
  let args: Args;
  try {
    args = parseArgs(process.argv.slice(2));
  } catch (err) {
    console.error(`devservice: ${(err as Error).message}`);
    process.exit(2);
  }
  const certificate = args.authPort !== undefined ? makeSelfSignedCertificate() : undefined;
  const service = await startService({ port: args.port, dataDir: args.dataDir, authPort: args.authPort, certificate, accessLog: !args.quiet });
  console.log(`devservice: api ${service.url}/api/v1`);
  if (service.authUrl) console.log(`devservice: hosted auth ${service.authUrl}/auth/v1`);
  console.log(`devservice: overview ${service.url}/`);
  console.log(`devservice: data ${args.dataDir ?? "in memory"}`);
  console.log("devservice: ready");
  let stopping = false;
  const stop = () => {
    if (stopping) return;
    stopping = true;
    void service.close().then(() => process.exit(0));
  };
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
}

main().catch((err) => {
  console.error(`devservice: failed to start: ${(err as Error).message}`);
  process.exit(1);
});
