// End-to-end harness: see README.md in this folder.
export { appEnv, launchApp, spawnApp, makeProfile, appBinary, isRunning, PageError, REPO, DEMO_APP_ID } from './app';
export type { App, AppProcess, LaunchOptions, Profile } from './app';
export { sharedDisplay, startDisplay, sleep, waitFor, x } from './display';
export type { Display } from './display';
export { activeWindow, closeWindow, innerSize, managedWindows, requestSize, sameWindow, sizeHints, windowsOf } from './xwindow';
export type { ManagedWindow, SizeHints } from './xwindow';
export { WebDriverSession, WebDriverError } from './webdriver';
export { driveWindow, sel } from './window';
export type { WindowDriver } from './window';
export { startService, DEMO } from '../../devservice/testing.mjs';
export type { RunningService } from '../../devservice/testing.mjs';
export { startFakeLogind } from './logind';
export type { FakeLogind, LogindRecord } from './logind';
export { startSecretService } from './secrets';
export type { SecretService } from './secrets';
