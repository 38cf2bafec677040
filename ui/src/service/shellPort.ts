// The shell client as NativeBridge sees it. Wraps the page's client library
// (ui/src/shell), which alone knows the bridge transport.

import type { ShellPort } from './nativeBridge';

type InjectedShell = { invoke(command: string, args?: Record<string, unknown>): Promise<unknown> };

function injected(): InjectedShell | undefined {
  return (globalThis as { __KESTROVA_SHELL__?: InjectedShell }).__KESTROVA_SHELL__;
}

export const shellPort: ShellPort = {
  isInsideShell: () => injected() !== undefined,
  invoke: (command, args) => {
    const shell = injected();
    if (!shell) return Promise.reject(new Error('not running inside the tracker shell'));
    return shell.invoke(command, args ?? {});
  },
};
