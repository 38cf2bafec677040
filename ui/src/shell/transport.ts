// What a shell transport offers the page's client library. One port per web
// engine (webkitPort.ts, webview2Port.ts); index.ts picks the one the page
// finds itself in.

export type Unlisten = () => void;

export interface ShellTransport {
  /** Settles exactly once: the command's JSON result, or a rejection with a text. */
  invoke(command: string, args?: unknown): Promise<unknown>;
  /** Resolves with the function that removes this listener again. */
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

/** Event names on the shell's event channel. */
export const EVENT_NAME = /^[A-Za-z0-9\-/:_]+$/;
