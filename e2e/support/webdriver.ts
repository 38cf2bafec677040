// A small W3C WebDriver client over fetch, enough for WebKitWebDriver:
// sessions, script execution, title/URL, window rect, screenshots, element
// lookup and click, and an element's accessible name and role. WebKitWebDriver
// speaks only the W3C protocol, and this keeps every request and error
// visible in one file.

export class WebDriverError extends Error {
  constructor(
    readonly error: string,
    message: string,
    readonly status: number,
  ) {
    super(`${error}: ${message}`);
    this.name = 'WebDriverError';
  }
}

export interface WindowRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Element reference as the protocol sends it. */
export type ElementRef = Record<string, string>;

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

async function request(base: string, method: string, path: string, body?: unknown, timeoutMs = 60_000): Promise<any> {
  const res = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const text = await res.text();
  let json: any;
  try {
    json = JSON.parse(text);
  } catch {
    throw new WebDriverError('invalid response', `${method} ${path}: ${res.status} ${text.slice(0, 200)}`, res.status);
  }
  const value = json?.value;
  if (!res.ok || (value && typeof value === 'object' && typeof value.error === 'string')) {
    throw new WebDriverError(value?.error ?? 'unknown error', `${method} ${path}: ${value?.message ?? text}`, res.status);
  }
  return value;
}

export async function driverReady(base: string): Promise<boolean> {
  try {
    const value = await request(base, 'GET', '/status', undefined, 2_000);
    return value?.ready === true;
  } catch {
    return false;
  }
}

export class WebDriverSession {
  private constructor(
    readonly base: string,
    readonly id: string,
    readonly capabilities: Record<string, unknown>,
  ) {}

  static async create(base: string, capabilities: Record<string, unknown>): Promise<WebDriverSession> {
    const value = await request(base, 'POST', '/session', { capabilities: { alwaysMatch: capabilities } });
    return new WebDriverSession(base, value.sessionId, value.capabilities);
  }

  private cmd(method: string, path: string, body?: unknown, timeoutMs?: number): Promise<any> {
    return request(this.base, method, `/session/${this.id}${path}`, body, timeoutMs);
  }

  /** Runs `script` (a function body) synchronously in the page; returns its value. */
  execute(script: string, args: unknown[] = []): Promise<any> {
    return this.cmd('POST', '/execute/sync', { script, args });
  }

  /** Runs `script` in the page; it finishes by calling arguments[arguments.length - 1](value). */
  executeAsync(script: string, args: unknown[] = [], timeoutMs = 30_000): Promise<any> {
    return this.cmd('POST', '/execute/async', { script, args }, timeoutMs + 5_000);
  }

  setTimeouts(t: { script?: number; pageLoad?: number; implicit?: number }): Promise<void> {
    return this.cmd('POST', '/timeouts', t);
  }

  title(): Promise<string> {
    return this.cmd('GET', '/title');
  }

  url(): Promise<string> {
    return this.cmd('GET', '/url');
  }

  navigate(url: string): Promise<void> {
    return this.cmd('POST', '/url', { url });
  }

  /** Reloads the page; returns once the new document has loaded (page load strategy "normal"). */
  refresh(): Promise<void> {
    return this.cmd('POST', '/refresh', {});
  }

  windowRect(): Promise<WindowRect> {
    return this.cmd('GET', '/window/rect');
  }

  setWindowRect(rect: Partial<WindowRect>): Promise<WindowRect> {
    return this.cmd('POST', '/window/rect', rect);
  }

  /** PNG bytes of the page. */
  async screenshot(): Promise<Buffer> {
    return Buffer.from(await this.cmd('GET', '/screenshot'), 'base64');
  }

  async findElement(css: string): Promise<ElementRef> {
    return this.cmd('POST', '/element', { using: 'css selector', value: css });
  }

  async findElements(css: string): Promise<ElementRef[]> {
    return this.cmd('POST', '/elements', { using: 'css selector', value: css });
  }

  click(element: ElementRef): Promise<void> {
    return this.cmd('POST', `/element/${element[ELEMENT_KEY]}/click`, {});
  }

  sendKeys(element: ElementRef, text: string): Promise<void> {
    return this.cmd('POST', `/element/${element[ELEMENT_KEY]}/value`, { text });
  }

  elementText(element: ElementRef): Promise<string> {
    return this.cmd('GET', `/element/${element[ELEMENT_KEY]}/text`);
  }

  /** The element's accessible name as the engine's accessibility tree computes it. */
  computedLabel(element: ElementRef): Promise<string> {
    return this.cmd('GET', `/element/${element[ELEMENT_KEY]}/computedlabel`);
  }

  /** The element's role as the engine's accessibility tree computes it. */
  computedRole(element: ElementRef): Promise<string> {
    return this.cmd('GET', `/element/${element[ELEMENT_KEY]}/computedrole`);
  }

  elementAttribute(element: ElementRef, name: string): Promise<string | null> {
    return this.cmd('GET', `/element/${element[ELEMENT_KEY]}/attribute/${encodeURIComponent(name)}`);
  }

  /** Closes the top-level browsing context (the shell then closes its window). */
  closeWindow(): Promise<unknown> {
    return this.cmd('DELETE', '/window');
  }

  delete(): Promise<void> {
    return request(this.base, 'DELETE', `/session/${this.id}`, undefined, 15_000);
  }
}
