// End-to-end harness: the real binary under the X display of the rig (Xvfb),
// driven through WebKitWebDriver, each launch with a private HOME and XDG
// directories. Journeys use startApp() and the helpers of App; the fake Google
// they sign in against and their teardown are in journeySetup.ts.
import { spawn, execFile, type ChildProcess } from "node:child_process";
import { mkdtemp, mkdir, rm, writeFile } from "node:fs/promises";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { Builder, Capabilities, Key, type WebDriver, type WebElement, By, until } from "selenium-webdriver";

export { Key, By, until };

const here = path.dirname(fileURLToPath(import.meta.url));
export const projectRoot = path.resolve(here, "../..");
export const artifactsDir = path.join(projectRoot, "tests/artifacts");
const execFileAsync = promisify(execFile);

/** The binary under test: TARNWELL_BINARY (set by CTest), else the default preset's build. */
export function appBinary(): string {
  return process.env.TARNWELL_BINARY ?? path.join(projectRoot, "build/src/tarnwell");
}

export const driverBinary = process.env.TARNWELL_WEBDRIVER ?? "/usr/bin/WebKitWebDriver";

/** A private home: HOME and the XDG directories, created fresh. */
export interface Home {
  root: string;
  env: Record<string, string>;
}

/**
 * Removes a home. The document portal may still have its FUSE mount in the
 * cache directory for a moment after the app ended; unmount it and retry.
 */
export async function removeHome(home: Home): Promise<void> {
  for (let attempt = 0; attempt < 10; attempt++) {
    try {
      await rm(home.root, { recursive: true, force: true });
      return;
    } catch {
      for (const tool of ["fusermount3", "fusermount"]) {
        await execFileAsync(tool, ["-u", "-z", path.join(home.env.XDG_CACHE_HOME, "doc")]).catch(() => undefined);
      }
      await new Promise((resolve) => setTimeout(resolve, 300));
    }
  }
}

export async function makeHome(): Promise<Home> {
  const root = await mkdtemp(path.join(tmpdir(), "tarnwell-e2e-"));
  const env = {
    HOME: root,
    XDG_DATA_HOME: path.join(root, ".local/share"),
    XDG_CACHE_HOME: path.join(root, ".cache"),
    XDG_CONFIG_HOME: path.join(root, ".config"),
    XDG_STATE_HOME: path.join(root, ".local/state"),
  };
  for (const dir of Object.values(env)) await mkdir(dir, { recursive: true });
  return { root, env };
}

/**
 * The environment of a launch: the caller's (so the rig's D-Bus session,
 * keyring, fake Google bases, test browser and DISPLAY pass through), the
 * private home, software rendering for Xvfb, then the caller's overrides.
 */
export function appEnv(home: Home, extra: Record<string, string> = {}): NodeJS.ProcessEnv {
  // The caller's own XDG directories (the rig's, with its test browser as
  // the default http/https handler) stay visible as system directories.
  const inherited = (own: string | undefined, dirs: string | undefined, fallback: string) =>
    [own, dirs ?? fallback].filter(Boolean).join(":");
  return {
    ...process.env,
    ...home.env,
    XDG_DATA_DIRS: inherited(process.env.XDG_DATA_HOME, process.env.XDG_DATA_DIRS, "/usr/local/share:/usr/share"),
    XDG_CONFIG_DIRS: inherited(process.env.XDG_CONFIG_HOME, process.env.XDG_CONFIG_DIRS, "/etc/xdg"),
    WEBKIT_DISABLE_COMPOSITING_MODE: "1",
    WEBKIT_DISABLE_DMABUF_RENDERER: "1",
    ...extra,
  };
}

async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      server.close(() => resolve(port));
    });
  });
}

async function waitFor<T>(probe: () => Promise<T | undefined | null | false>, what: string, timeoutMs = 20_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  let lastError: unknown;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${lastError ? `: ${String(lastError)}` : ""}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const SESSION_ATTEMPTS = 2;
const SESSION_START_MS = 60_000;

/** Settles like `promise`, or rejects once `ms` have passed. */
function withDeadline<T>(promise: Promise<T>, ms: number, what: string): Promise<T> {
  let timer: NodeJS.Timeout | undefined;
  const deadline = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
  });
  // Given up on at the deadline, the promise may still reject later (its driver
  // killed meanwhile): that rejection is this one's, not an unhandled one.
  promise.catch(() => undefined);
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}

/** Waits until no process of a detached child's group is left, or `ms` have passed. */
async function groupGone(child: ChildProcess, ms: number): Promise<void> {
  if (child.pid === undefined) return;
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    try {
      process.kill(-child.pid, 0);
    } catch {
      return;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** Ends a detached child and everything it started (the driver and the app under it). */
function killGroup(child: ChildProcess): void {
  if (child.pid === undefined) return;
  try {
    process.kill(-child.pid, "SIGKILL");
  } catch {
    child.kill("SIGKILL");
  }
}

// Driver groups this file started and has not stopped. A test that fails before its
// stop() (an unhandled rejection ends it, and its body is left behind when the file
// ends) would leave its app running on the rig's bus, holding the one-instance name:
// every later launch of the suite would hand over to it and never start a session.
const unstopped = new Set<ChildProcess>();
process.on("exit", () => {
  for (const driver of unstopped) killGroup(driver);
});

export interface StartOptions {
  /** Reuse a home (e.g. to check what survives a restart); a fresh one otherwise. */
  home?: Home;
  /** Extra environment for the app, e.g. TARNWELL_GMAIL_BASE of a private fake. */
  env?: Record<string, string>;
  /** Wait until this CSS selector exists in the page (default "#root > *", the mounted page). */
  waitForSelector?: string | null;
}

export class App {
  private constructor(
    readonly driver: WebDriver,
    readonly home: Home,
    private readonly driverProcess: ChildProcess,
    private readonly ownsHome: boolean,
    readonly output: { stdout: string; stderr: string },
  ) {}

  static async start(options: StartOptions = {}): Promise<App> {
    const home = options.home ?? (await makeHome());
    // On a loaded machine the automation session now and then never comes up; a second
    // attempt with a fresh driver and app is cheaper than a suite that hangs.
    let failure: unknown;
    for (let attempt = 0; attempt < SESSION_ATTEMPTS; attempt++) {
      try {
        const app = await App.startSession(home, !options.home, options.env);
        const selector = options.waitForSelector === undefined ? "#root > *" : options.waitForSelector;
        try {
          if (selector) await app.waitForSelector(selector);
        } catch (error) {
          // Its app holds the one-instance name: the next attempt's would hand over to it.
          await app.end();
          throw error;
        }
        return app;
      } catch (error) {
        failure = error;
      }
    }
    if (!options.home) await removeHome(home);
    throw failure;
  }

  private static async startSession(home: Home, ownsHome: boolean, env: Record<string, string> | undefined): Promise<App> {
    const port = await freePort();
    const output = { stdout: "", stderr: "" };
    // The driver starts the app with its own environment, so the app's goes here. It
    // leads a process group of its own, so that stopping it also ends the app.
    const driverProcess = spawn(driverBinary, [`--port=${port}`], {
      env: appEnv(home, env),
      stdio: ["ignore", "pipe", "pipe"],
      detached: true,
    });
    unstopped.add(driverProcess);
    driverProcess.stdout?.on("data", (chunk: Buffer) => (output.stdout += chunk.toString()));
    driverProcess.stderr?.on("data", (chunk: Buffer) => (output.stderr += chunk.toString()));

    // WebKitWebDriver matches browserName with the name the app reports to
    // its automation session.
    const capabilities = new Capabilities();
    capabilities.setBrowserName("Tarnwell");
    capabilities.set("webkitgtk:browserOptions", { binary: appBinary(), args: ["--automation"] });
    try {
      await waitFor(async () => {
        const response = await fetch(`http://127.0.0.1:${port}/status`).catch(() => null);
        return response?.ok ?? false;
      }, "WebKitWebDriver to listen");
      const driver = await withDeadline(
        new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(capabilities).build(),
        SESSION_START_MS,
        "the automation session",
      );
      await withDeadline(driver.manage().setTimeouts({ script: 30_000 }), SESSION_START_MS, "the session's timeouts");
      return new App(driver, home, driverProcess, ownsHome, output);
    } catch (error) {
      killGroup(driverProcess);
      unstopped.delete(driverProcess);
      throw new Error(`could not start the app under WebDriver: ${String(error)}\n${output.stderr}`);
    }
  }

  /** Runs a function body in the page (arguments as `arguments[i]`) and returns its value. */
  run<T>(script: string, ...args: unknown[]): Promise<T> {
    return this.driver.executeScript<T>(script, ...args);
  }

  /**
   * Runs an async function body in the page: `script` may use `await` and
   * `return`; arguments are `args[i]`. Rejections come back as errors.
   */
  async runAsync<T>(script: string, ...args: unknown[]): Promise<T> {
    const wrapped = `const done = arguments[arguments.length - 1]; const args = Array.from(arguments).slice(0, -1);
      (async () => { ${script} })().then((value) => done({ ok: true, value }),
        (error) => done({ ok: false, error: typeof error === "string" ? error : String(error?.stack ?? error) }));`;
    const result = await this.driver.executeAsyncScript<{ ok: boolean; value?: T; error?: string }>(wrapped, ...args);
    if (!result.ok) throw new Error(`page script failed: ${result.error}`);
    return result.value as T;
  }

  /** Sends one host command from the page through the bridge; rejections come back as { error }. */
  invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<{ value?: T; error?: unknown }> {
    return this.runAsync(
      `return await new Promise((resolve) => {
        const id = "e2e:" + Math.random().toString(36).slice(2);
        const onReply = (event) => {
          const reply = JSON.parse(event.detail);
          if (reply.id !== id) return;
          document.removeEventListener("tarnwell:reply", onReply);
          resolve(reply.ok ? { value: reply.value } : { error: reply.value });
        };
        document.addEventListener("tarnwell:reply", onReply);
        document.dispatchEvent(new CustomEvent("tarnwell:call",
          { detail: JSON.stringify({ kind: "invoke", id, cmd: args[0], args: args[1] }) }));
      });`,
      command,
      args,
    );
  }

  /** Presses keys on the focused element (selenium Key constants for special keys, e.g. Key.ESCAPE). */
  async press(...keys: string[]): Promise<void> {
    const actions = this.driver.actions({ async: true });
    for (const key of keys) actions.sendKeys(key);
    await actions.perform();
  }

  /** Presses a chord, e.g. chord(Key.CONTROL, "k"). */
  async chord(...keys: string[]): Promise<void> {
    await this.driver.actions({ async: true }).sendKeys(Key.chord(...keys)).perform();
  }

  find(selector: string): Promise<WebElement> {
    return this.driver.findElement(By.css(selector));
  }

  async waitForSelector(selector: string, timeoutMs = 20_000): Promise<WebElement> {
    return this.driver.wait(until.elementLocated(By.css(selector)), timeoutMs, `no ${selector} in the page`);
  }

  /** Waits until the page's visible text contains `text`. */
  async waitForText(text: string, timeoutMs = 20_000): Promise<void> {
    await waitFor(async () => (await this.text()).includes(text), `text "${text}"`, timeoutMs);
  }

  /** Waits until `predicate` (a page script returning a truthy value) holds. */
  async waitUntil<T>(predicate: string, what: string, timeoutMs = 20_000): Promise<T> {
    return waitFor(() => this.run<T>(predicate), what, timeoutMs);
  }

  /** The visible text of the page, or of the first element matching selector. */
  async text(selector = "body"): Promise<string> {
    return this.run<string>("const el = document.querySelector(arguments[0]); return el ? el.innerText : '';", selector);
  }

  /** The outer HTML of the first element matching selector ("" when absent). */
  async html(selector = "#root"): Promise<string> {
    return this.run<string>("const el = document.querySelector(arguments[0]); return el ? el.outerHTML : '';", selector);
  }

  /** Saves a PNG of the page into tests/artifacts/<name>.png and returns its path. */
  async screenshot(name: string): Promise<string> {
    await mkdir(artifactsDir, { recursive: true });
    const file = path.join(artifactsDir, `${name}.png`);
    // WebKit answers a screenshot request only after its next paint, and a
    // settled page under Xvfb may never paint again: keep an invisible
    // change going while the shot is taken.
    await this.run(
      "window.__e2eShotTick = setInterval(() => { const s = document.body.style; s.opacity = s.opacity === '0.999' ? '' : '0.999'; }, 50);",
    );
    try {
      await writeFile(file, Buffer.from(await this.driver.takeScreenshot(), "base64"));
    } finally {
      await this.run("clearInterval(window.__e2eShotTick); document.body.style.opacity = '';").catch(() => undefined);
    }
    return file;
  }

  /** The app's process id: the "tarnwell" process in the driver's process group. */
  async appPid(): Promise<number> {
    const { stdout } = await execFileAsync("ps", ["-o", "pid=,comm=", "-g", String(this.driverProcess.pid)]);
    const line = stdout.split("\n").find((l) => l.trim().split(/\s+/)[1] === "tarnwell");
    if (!line) throw new Error(`no tarnwell process under the driver:\n${stdout}`);
    return Number(line.trim().split(/\s+/)[0]);
  }

  /** The titles of the app's mapped top-level windows, as the X server has them. */
  async windowTitles(): Promise<string[]> {
    const { stdout } = await execFileAsync("python3", [path.join(here, "x11.py"), "info", String(await this.appPid())]);
    return stdout
      .split("\n")
      .filter((line) => line.trim())
      .map((line) => (JSON.parse(line) as X11Window).title);
  }

  /** Closes the app's windows of that title (a dialog), as a window manager's close button does. */
  async closeWindowTitled(title: string): Promise<void> {
    await execFileAsync("python3", [path.join(here, "x11.py"), "close", String(await this.appPid()), title]);
  }

  /** Ends the session (the driver closes the app) and removes a home it made. */
  async stop(): Promise<void> {
    await this.end();
    if (this.ownsHome) await removeHome(this.home);
  }

  /** Ends the session and whatever of the app is left; the home stays. */
  private async end(): Promise<void> {
    await withDeadline(this.driver.quit(), 15_000, "the session to end").catch(() => undefined);
    if (this.driverProcess.exitCode === null) {
      this.driverProcess.kill("SIGTERM");
      await new Promise((resolve) => {
        const timer = setTimeout(() => {
          killGroup(this.driverProcess);
          resolve(undefined);
        }, 5_000);
        this.driverProcess.once("exit", () => {
          clearTimeout(timer);
          resolve(undefined);
        });
      });
    }
    // An app the driver left behind would keep its window, its watcher and its test's
    // output pipe alive. It gets time to close by itself first: a killed web process
    // loses the local storage it has not written yet.
    await groupGone(this.driverProcess, 10_000);
    killGroup(this.driverProcess);
    unstopped.delete(this.driverProcess);
  }
}

export const startApp = (options?: StartOptions) => App.start(options);

/** Takes the keyboard focus from every window, as switching to another program does. */
export async function unfocusAllWindows(): Promise<void> {
  await execFileAsync("python3", [path.join(here, "x11.py"), "unfocus"]);
}

const TOKEN_RECORD = ["service", "com.larkspindle.inbox", "account", "gmail_tokens"];

/**
 * Removes the token record from the rig's keyring, which every launch of the
 * suite shares: a record left by another suite belongs to another fake.
 */
export async function clearStoredTokens(): Promise<void> {
  await execFileAsync("secret-tool", ["clear", ...TOKEN_RECORD]).catch(() => undefined);
}

/** The stored token record's text, or "" when there is none. */
export async function storedTokens(): Promise<string> {
  try {
    const { stdout } = await execFileAsync("secret-tool", ["lookup", ...TOKEN_RECORD]);
    return stdout;
  } catch {
    return "";
  }
}

/** A launch without WebDriver, as a user starts it; for exit status and window checks. */
export class PlainLaunch {
  readonly stderr: string[] = [];
  readonly exited: Promise<number | null>;

  private constructor(readonly child: ChildProcess) {
    child.stderr?.on("data", (chunk: Buffer) => this.stderr.push(chunk.toString()));
    this.exited = new Promise((resolve) => child.once("exit", (code) => resolve(code)));
  }

  /** `ownGroup`: in a process group of its own, as a terminal's shell starts a job. */
  static start(home: Home, args: string[] = [], env: Record<string, string> = {}, options: { ownGroup?: boolean } = {}): PlainLaunch {
    return new PlainLaunch(
      spawn(appBinary(), args, { env: appEnv(home, env), stdio: ["ignore", "ignore", "pipe"], detached: options.ownGroup ?? false }),
    );
  }

  get pid(): number {
    return this.child.pid ?? -1;
  }

  /** The process's mapped top-level windows, read from the X server. */
  async windows(): Promise<X11Window[]> {
    const { stdout } = await execFileAsync("python3", [path.join(here, "x11.py"), "info", String(this.pid)]);
    return stdout
      .split("\n")
      .filter((line) => line.trim())
      .map((line) => JSON.parse(line) as X11Window);
  }

  async waitForWindow(timeoutMs = 20_000): Promise<X11Window> {
    return waitFor(async () => (await this.windows())[0], `a window of process ${this.pid}`, timeoutMs);
  }

  /** Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW). */
  async close(): Promise<void> {
    await execFileAsync("python3", [path.join(here, "x11.py"), "close", String(this.pid)]);
  }

  /** Waits for the exit status, killing the process after the timeout. */
  async exitStatus(timeoutMs = 20_000): Promise<number | null> {
    const timer = setTimeout(() => this.child.kill("SIGKILL"), timeoutMs);
    const status = await this.exited;
    clearTimeout(timer);
    return status;
  }

  /** Signals every process of its group (it must have been started with `ownGroup`), as a terminal does. */
  signalGroup(signal: NodeJS.Signals): void {
    process.kill(-this.pid, signal);
  }

  kill(): void {
    if (this.child.exitCode === null) this.child.kill("SIGKILL");
  }
}

export interface X11Window {
  id: number;
  title: string;
  width: number;
  height: number;
  min_width: number | null;
  min_height: number | null;
}
