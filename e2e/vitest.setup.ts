// After each test file: stop every application, driver and display it started.
import { afterAll } from 'vitest';
import { stopAll } from './support/display';

afterAll(() => stopAll());
