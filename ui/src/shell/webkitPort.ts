// The WebKitGTK transport: the shell's document-start script defines
// window.__KESTROVA_SHELL__ with invoke and listen over WebKit's script
// message handler; this port only finds it.
import type { ShellTransport } from './transport';

export function webkitTransport(scope: object = globalThis): ShellTransport | undefined {
  const shell = (scope as { __KESTROVA_SHELL__?: ShellTransport }).__KESTROVA_SHELL__;
  return shell && typeof shell.invoke === 'function' && typeof shell.listen === 'function' ? shell : undefined;
}
