// The page's client library for the native shell: calls native commands and
// listens to native events. It is the only interface code that knows the
// transport; everything else goes through NativeBridge (commands) or takes
// an event channel (`listen`).
//
// Transport: one port per web engine, chosen at run time.
//   WebKitGTK (Linux): a document-start script defines
//     window.__KESTROVA_SHELL__ with invoke(command, args) and
//     listen(event, handler) (webkitPort.ts).
//   WebView2 (Windows): window.chrome.webview's postMessage and `message`
//     events, in documents the shell marked as its own (webview2Port.ts).
// Each invoke settles exactly once: it resolves with the command's JSON
// result, or rejects with the command's error text (a string), the shell's
// not-found text for unknown commands, or a text saying that the shell ended
// the call. Outside the shell (a plain browser, the screen tests) invoke and
// listen reject with NOT_IN_SHELL.

import type { ShellTransport, Unlisten } from './transport';
import { webkitTransport } from './webkitPort';
import { webview2Transport } from './webview2Port';

export type { Unlisten };

/** Rejection value of invoke and listen outside the shell. */
export const NOT_IN_SHELL = 'not running inside the tracker shell';

/** Arguments: a JSON object of named arguments, or raw bytes. */
export type CommandArgs = Record<string, unknown> | ArrayBuffer | ArrayBufferView;

function injected(): ShellTransport | undefined {
  return webkitTransport() ?? webview2Transport();
}

/** True when the page runs inside the tracker's shell (the bridge object is present). */
export function isInsideShell(): boolean {
  return injected() !== undefined;
}

/** Calls the native command `command`; `args` defaults to no arguments ({}). */
export function invoke<T = unknown>(command: string, args: CommandArgs = {}): Promise<T> {
  const shell = injected();
  if (!shell) return Promise.reject(NOT_IN_SHELL);
  return shell.invoke(command, args) as Promise<T>;
}

/**
 * Registers handler for the native event `event` (letters, digits and
 * "-", "/", ":", "_"); every listener of that name receives each payload.
 * Resolves with the function that removes this listener again.
 */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const shell = injected();
  if (!shell) return Promise.reject(NOT_IN_SHELL);
  return shell.listen(event, handler as (payload: unknown) => void);
}
