// The shell client as NativeBridge sees it: the page's client library
// (ui/src/shell), which alone knows the bridge transport.

import { invoke, isInsideShell } from '../shell';
import type { ShellPort } from './nativeBridge';

export const shellPort: ShellPort = {
  isInsideShell,
  invoke: (command, args) => invoke(command, args ?? {}),
};
