// Shared by the test files: a started service and a small request function
// that returns status, parsed body and raw text of a real HTTP exchange.
import { startService } from "../testing.mjs";

export type Service = Awaited<ReturnType<typeof startService>>;
export { startService };
export { DEMO } from "../testing.mjs";

export interface Reply {
  status: number;
  headers: Headers;
  text: string;
  /** The parsed body, or undefined when it is not JSON. */
  json: any;
}

export async function request(
  svc: Service,
  method: string,
  path: string,
  options: { headers?: Record<string, string>; body?: unknown; rawBody?: string } = {},
): Promise<Reply> {
  const res = await fetch(svc.apiBase + path, {
    method,
    headers: { "Content-Type": "application/json", ...options.headers },
    body: options.rawBody ?? (options.body === undefined ? undefined : JSON.stringify(options.body)),
  });
  const text = await res.text();
  let json: unknown;
  try {
    json = JSON.parse(text);
  } catch {
    json = undefined;
  }
  return { status: res.status, headers: res.headers, text, json };
}
