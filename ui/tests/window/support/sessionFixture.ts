// The hooks every SessionController test file needs, registered in the scope
// it is called from (a file or a describe): one substitute service for the
// scope, its state reset before each test, and the controller a test opened
// disposed and drained after it, so no timer or request of one test runs
// into the next.
//
//   const fx = sessionFixture();
//   let world: World;
//   beforeEach(async () => {
//     world = await makeWorld(fx.service.apiBase);   // runs after the reset
//   });
//   it('...', async () => {
//     const c = await fx.open(world);
//   });
import { afterAll, afterEach, beforeAll, beforeEach } from 'vitest';
import type { SessionController } from '../../../src/window/SessionController';
import { startDevservice, type Service } from '../../support/devservice';
import { openWindow, type World } from './sessionHarness';

export interface SessionFixture {
  /** The scope's service; set once its beforeAll has run. */
  readonly service: Service;
  /** Opens the window's controller over `world`, starts it and waits until it is idle. */
  open(world: World): Promise<SessionController>;
}

export function sessionFixture(): SessionFixture {
  let service: Service | undefined;
  let controller: SessionController | null = null;

  beforeAll(async () => {
    service = await startDevservice();
  });
  afterAll(async () => {
    await service?.stop();
  });
  beforeEach(async () => {
    await service!.control.reset();
  });
  afterEach(async () => {
    controller?.dispose();
    await controller?.whenIdle();
    controller = null;
  });

  return {
    get service() {
      if (!service) throw new Error('the service is started in beforeAll');
      return service;
    },
    async open(world) {
      controller = openWindow(world, service!.apiBase);
      await controller.start();
      await controller.whenIdle();
      return controller;
    },
  };
}
