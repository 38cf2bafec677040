// The WebView2 transport (Windows): window.chrome.webview.postMessage carries
// calls to the native shell, and the `message` events of chrome.webview carry
// its answers and events back (PostWebMessageAsJson, so event.data is the
// parsed object).
//
// The shell marks documents of its own origin with a frozen
// window.__KESTROVA_WEBVIEW2__ ({ protocol: 1 }) before any page script runs;
// without that mark the page is not inside the tracker (chrome.webview
// exists in every WebView2 host), and this port is not used.
//
// Wire format, one message per call and one answer per call:
//   page -> shell   { id, cmd, args: "<JSON text of the arguments object>" }
//                   { id, cmd, raw: true }   the page passed an ArrayBuffer / typed array
//   shell -> page   { id, ok: true, value }  |  { id, ok: false, error: "<text>" }
//                   { event: "<name>", payload }
// `id` is a positive whole number, unique among this document's calls. An
// answer whose id has no waiting call (a duplicate, or one meant for an
// earlier document) is ignored, so each promise settles exactly once.
import { EVENT_NAME, type ShellTransport, type Unlisten } from './transport';

/** The part of window.chrome.webview this port uses. */
export interface WebViewChannel {
  postMessage(message: unknown): void;
  addEventListener(type: 'message', listener: (event: { data: unknown }) => void): void;
}

interface Mark {
  protocol?: unknown;
}

export const WEBVIEW2_PROTOCOL = 1;

function channelOf(scope: object): WebViewChannel | undefined {
  const mark = (scope as { __KESTROVA_WEBVIEW2__?: Mark }).__KESTROVA_WEBVIEW2__;
  if (!mark || mark.protocol !== WEBVIEW2_PROTOCOL) return undefined;
  const channel = (scope as { chrome?: { webview?: Partial<WebViewChannel> } }).chrome?.webview;
  if (!channel || typeof channel.postMessage !== 'function' || typeof channel.addEventListener !== 'function') {
    return undefined;
  }
  return channel as WebViewChannel;
}

interface Pending {
  resolve(value: unknown): void;
  reject(reason: string): void;
}

type Answer = { id: number; ok: true; value: unknown } | { id: number; ok: false; error: unknown };
type EventMessage = { event: string; payload?: unknown };

function isAnswer(data: unknown): data is Answer {
  return typeof data === 'object' && data !== null && typeof (data as Answer).id === 'number' && typeof (data as Answer).ok === 'boolean';
}

function isEvent(data: unknown): data is EventMessage {
  return typeof data === 'object' && data !== null && typeof (data as EventMessage).event === 'string';
}

/** Rethrows a listener's error outside the delivery loop, so the other listeners still run. */
function report(error: unknown): void {
  setTimeout(() => {
    throw error;
  });
}

class WebView2Transport implements ShellTransport {
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly listeners = new Map<string, Set<{ handler: (payload: unknown) => void }>>();

  constructor(private readonly channel: WebViewChannel) {
    channel.addEventListener('message', (event) => this.receive(event.data));
  }

  invoke(command: string, args?: unknown): Promise<unknown> {
    if (typeof command !== 'string') return Promise.reject('the command name must be a text');
    const id = this.nextId++;
    let message: Record<string, unknown>;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      message = { id, cmd: command, raw: true };
    } else {
      let text: string | undefined;
      try {
        text = JSON.stringify(args === undefined || args === null ? {} : args);
      } catch (error) {
        return Promise.reject(`the arguments of ${command} cannot be sent: ${String(error)}`);
      }
      message = { id, cmd: command, args: text ?? '{}' };
    }
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      try {
        this.channel.postMessage(message);
      } catch (error) {
        this.pending.delete(id);
        reject(String(error));
      }
    });
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
    if (typeof event !== 'string' || !EVENT_NAME.test(event)) return Promise.reject(`invalid event name: ${String(event)}`);
    if (typeof handler !== 'function') return Promise.reject('the handler must be a function');
    const entry = { handler };
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    set.add(entry);
    return Promise.resolve(() => {
      const current = this.listeners.get(event);
      if (!current) return;
      current.delete(entry);
      if (current.size === 0) this.listeners.delete(event);
    });
  }

  private receive(data: unknown): void {
    if (isAnswer(data)) {
      const call = this.pending.get(data.id);
      if (!call) return;
      this.pending.delete(data.id);
      if (data.ok) call.resolve(data.value);
      else call.reject(typeof data.error === 'string' ? data.error : String(data.error));
      return;
    }
    if (isEvent(data)) {
      const set = this.listeners.get(data.event);
      if (!set) return;
      for (const entry of Array.from(set)) {
        try {
          entry.handler(data.payload ?? null);
        } catch (error) {
          report(error);
        }
      }
    }
  }
}

const made = new WeakMap<WebViewChannel, WebView2Transport>();

/**
 * The WebView2 transport of `scope` (the page's window), or undefined when
 * the page is not in the tracker's WebView2 shell. One transport per
 * channel, so its message listener is added once.
 */
export function webview2Transport(scope: object = globalThis): ShellTransport | undefined {
  const channel = channelOf(scope);
  if (!channel) return undefined;
  let transport = made.get(channel);
  if (!transport) {
    transport = new WebView2Transport(channel);
    made.set(channel, transport);
  }
  return transport;
}
