// Helpers shared by the reader suites: a loopback server that records every
// request (the stand-in for remote hosts a mail points at), signing in through
// the rig's test browser, opening a thread and looking inside its mail frame.
import { readFile } from "node:fs/promises";
import http from "node:http";
import type { AddressInfo } from "node:net";
import { By, Key, type App } from "./harness";

export interface RecordedRequest {
  method: string;
  path: string;
  headers: http.IncomingHttpHeaders;
}

export interface MarkerServer {
  base: string;
  requests: RecordedRequest[];
  /** Paths whose answer has been sent, in order. */
  served: string[];
  /** Requests whose path starts with one of the prefixes. */
  hits(...prefixes: string[]): RecordedRequest[];
  close(): Promise<void>;
}

/**
 * Serves what a hostile mail would fetch: remote pages and scripts that would
 * beacon back if they ever ran, images (optionally late ones), and records
 * every request it sees.
 */
export async function startMarkerServer(): Promise<MarkerServer> {
  const requests: RecordedRequest[] = [];
  const served: string[] = [];
  let base = "";
  const server = http.createServer((req, res) => {
    const path = req.url ?? "/";
    requests.push({ method: req.method ?? "GET", path, headers: req.headers });
    res.once("finish", () => served.push(path));
    const beacon = `new Image().src=${JSON.stringify(`${base}/ran${path}`)};`;
    if (path.startsWith("/remote/") || path.startsWith("/nested/")) {
      res.setHeader("content-type", "text/html");
      res.end(
        `<!doctype html><p>remote page</p><script>${beacon}` +
          `parent.postMessage({type:"open-url",url:${JSON.stringify(`${base}/ran/open-url${path}`)}},"*");</script>`,
      );
    } else if (path.startsWith("/script/")) {
      res.setHeader("content-type", "text/javascript");
      res.end(beacon);
    } else if (path.startsWith("/tracked-img/")) {
      // What a tracker answers: a cookie and a validator, either of which would
      // mark the reader if it ever came back.
      res.setHeader("content-type", "image/svg+xml");
      res.setHeader("set-cookie", `reader=${encodeURIComponent(path)}; Path=/; Max-Age=86400`);
      res.setHeader("etag", `"${encodeURIComponent(path)}"`);
      res.setHeader("cache-control", "max-age=0, must-revalidate");
      res.end('<svg xmlns="http://www.w3.org/2000/svg" width="300" height="20"><rect width="300" height="20" fill="#47a"/></svg>');
    } else if (path.startsWith("/img/") || path.startsWith("/slow-img/")) {
      // /slow-img/<delay ms>/<height px>: an image that arrives late.
      const [, , delay = "0", height = "10"] = path.split("/");
      const send = () => {
        res.setHeader("content-type", "image/svg+xml");
        res.end(`<svg xmlns="http://www.w3.org/2000/svg" width="300" height="${Number(height)}"><rect width="300" height="${Number(height)}" fill="#4a7"/></svg>`);
      };
      if (path.startsWith("/slow-img/")) setTimeout(send, Number(delay));
      else send();
    } else {
      res.statusCode = 404;
      res.end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return {
    base,
    requests,
    served,
    hits: (...prefixes) => requests.filter((r) => prefixes.some((p) => r.path.startsWith(p))),
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

/** The URLs the rig's test browser was asked to open, one per line. */
export async function browserLog(): Promise<string[]> {
  const file = process.env.TARNWELL_TEST_BROWSER_LOG;
  if (!file) throw new Error("TARNWELL_TEST_BROWSER_LOG is not set: run under scripts/with-rig");
  const text = await readFile(file, "utf8").catch(() => "");
  return text.split("\n").filter((line) => line.trim() !== "");
}

export { clearStoredTokens } from "./harness";

export const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Signs in through the test browser and waits for the first rows. */
export async function signIn(app: App): Promise<void> {
  await app.waitForSelector(".sign-in-button, .thread-row, .list-header", 30_000);
  if (await app.run<boolean>("return !!document.querySelector('.sign-in-button')")) {
    await (await app.find(".sign-in-button")).click();
  }
  await app.waitUntil("return document.querySelectorAll('.thread-row').length > 0", "inbox rows", 60_000);
}

/** Opens a thread from the list by clicking its row and waits for the reader to show it. */
export async function openThread(app: App, threadId: string): Promise<void> {
  await app.waitUntil(`return !!document.querySelector('.thread-row[data-thread-id="${threadId}"]')`, `row ${threadId}`, 30_000);
  await (await app.find(`.thread-row[data-thread-id="${threadId}"]`)).click();
  await app.waitForSelector(".thread-reader .reader-header", 30_000);
}

/** Back to the list through the reader's Back button. */
export async function closeThread(app: App): Promise<void> {
  await app.driver.switchTo().defaultContent();
  await app.run("document.querySelector('.reader-back')?.click();");
  await app.waitForSelector(".thread-row", 20_000);
}

/** The mail frames of the open thread, in shown order, with the page's view of them. */
export async function frames(app: App): Promise<{ height: number; sandbox: string | null }[]> {
  return app.run(
    `return [...document.querySelectorAll('iframe[title="Email content"]')].map((f) =>
      ({ height: parseFloat(f.style.height) || 0, sandbox: f.getAttribute('sandbox') }));`,
  );
}

/** Waits until the first mail frame has reported a height above `above`; false on timeout. */
export async function frameHeightAbove(app: App, above: number, timeoutMs = 8_000): Promise<boolean> {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const [first] = await frames(app);
    if (first && first.height > above) return true;
    await sleep(100);
  }
  return false;
}

/**
 * Runs a script inside the index-th mail frame and comes back to the page.
 * The driver waits for the frame's document to finish loading first.
 */
export async function inFrame<T>(app: App, script: string, index = 0, ...args: unknown[]): Promise<T> {
  const elements = await app.driver.findElements(By.css('iframe[title="Email content"]'));
  await app.driver.switchTo().frame(elements[index]);
  try {
    return await app.driver.executeScript<T>(script, ...args);
  } finally {
    await app.driver.switchTo().defaultContent();
  }
}

/** Clicks, as the user would, the element matching `selector` inside the index-th mail frame. */
export async function clickInFrame(app: App, selector: string, index = 0): Promise<void> {
  const elements = await app.driver.findElements(By.css('iframe[title="Email content"]'));
  await app.driver.switchTo().frame(elements[index]);
  try {
    await (await app.driver.findElement(By.css(selector))).click();
  } finally {
    await app.driver.switchTo().defaultContent();
  }
}

/**
 * Ctrl+Enter on the focused element. A chord sent as one key string loses the
 * held Control before the Enter under WebKitWebDriver, so the keys go down
 * and up one by one.
 */
export async function ctrlEnter(app: App): Promise<void> {
  await app.driver.actions({ async: true }).keyDown(Key.CONTROL).keyDown(Key.ENTER).keyUp(Key.ENTER).keyUp(Key.CONTROL).perform();
}

/**
 * Chooses the undo-send delay in the settings view ("Off", "5 seconds", ...), opened from
 * the palette, and goes back to where the app was. Suites that send but are not about
 * undo send choose "Off", so their sends go at once as they did before the delay existed.
 */
export async function chooseUndoSend(app: App, label: string): Promise<void> {
  await app.driver.actions({ async: true }).keyDown(Key.CONTROL).sendKeys("k").keyUp(Key.CONTROL).perform();
  await app.waitForSelector("[data-testid=command-palette] input");
  await app.press("Settings");
  await app.waitUntil("return document.querySelector('.overlay-row.highlighted')?.textContent === 'Settings'", "the command Settings", 10_000);
  await app.press(Key.ENTER);
  await app.waitForSelector(".settings-view");
  const option = `[...document.querySelectorAll('.settings-view section')]
    .find((s) => s.querySelector('.settings-heading')?.textContent === 'Undo send')
    ?.querySelectorAll('.settings-option') ?? []`;
  await app.run(`[...${option}].find((b) => b.textContent === arguments[0]).click();`, label);
  await app.waitUntil(`return [...${option}].find((b) => b.classList.contains('chosen'))?.textContent === ${JSON.stringify(label)}`, `undo send ${label}`);
  await app.run("document.querySelector('.settings-back').click();");
  await app.waitUntil("return !document.querySelector('.settings-view')", "the settings view to close");
}
