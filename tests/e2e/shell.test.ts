// The shell end to end: the window, the compiled-in page, exit statuses,
// one instance per session, the bridge's security and the URL opener.
import assert from "node:assert/strict";
import { createServer, type Server } from "node:http";
import { readFile } from "node:fs/promises";
import { after, before, describe, it } from "node:test";
import { App, makeHome, PlainLaunch, removeHome, startApp } from "./harness";

const browserLog = process.env.TARNWELL_TEST_BROWSER_LOG;

async function loggedUrls(): Promise<string> {
  return browserLog ? readFile(browserLog, "utf8").catch(() => "") : "";
}

async function eventually(check: () => Promise<boolean>, timeoutMs = 10_000): Promise<boolean> {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (await check()) return true;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return false;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

describe("window and page", { timeout: 180_000 }, () => {
  let app: App;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
  });

  it("opens at 1200 x 800 with the page mounted", async () => {
    const rect = await app.driver.manage().window().getRect();
    assert.equal(rect.width, 1200);
    assert.equal(rect.height, 800);
    assert.equal(await app.run("return document.title"), "Tarnwell");
    assert.equal(await app.run("return document.documentElement.lang"), "en");
    assert.ok(await app.run<boolean>("return document.getElementById('root').children.length > 0"));
    assert.equal(await app.driver.getCurrentUrl(), "tarnwell://localhost/index.html");
    await app.screenshot("shell-window");
  });

  it("cannot be made smaller than 800 x 600 but grows freely", async () => {
    await app.driver.manage().window().setRect({ width: 500, height: 400 });
    const small = await app.driver.manage().window().getRect();
    assert.ok(small.width >= 800 && small.height >= 600, `shrank to ${small.width} x ${small.height}`);
    await app.driver.manage().window().setRect({ width: 1400, height: 900 });
    const large = await app.driver.manage().window().getRect();
    assert.deepEqual([large.width, large.height], [1400, 900]);
  });

  it("hands the page its endpoint bases and never the client secret", async () => {
    const config = await app.run<Record<string, string | boolean>>("return window.__TARNWELL_CONFIG__");
    // signedIn is there once the host has read its token store, and it is only a flag.
    assert.deepEqual(Object.keys(config).filter((key) => key !== "signedIn").sort(), ["authBase", "gmailBase", "softwareRendering", "userinfoBase"]);
    assert.ok(config.signedIn === undefined || typeof config.signedIn === "boolean");
    // The rig turns compositing off, so the web view draws in software.
    assert.equal(config.softwareRendering, true);
    if (process.env.TARNWELL_GMAIL_BASE) assert.equal(config.gmailBase, process.env.TARNWELL_GMAIL_BASE.replace(/\/+$/, ""));
    const secret = process.env.TARNWELL_CLIENT_SECRET;
    if (secret) assert.ok(!(await app.html("html")).includes(secret));
  });

  it("serves a missing path such as the icon link with the document", async () => {
    const answer = await app.runAsync<[number, string | null, boolean]>(`
      const response = await fetch("/favicon.svg");
      const text = await response.text();
      return [response.status, response.headers.get("content-type"), text.includes('<div id="root">')];`);
    assert.deepEqual(answer, [200, "text/html", true]);
  });

  it("answers unknown commands with a plain string naming them", async () => {
    const answer = await app.invoke("no_such_command");
    assert.equal(typeof answer.error, "string");
    assert.match(answer.error as string, /no_such_command/);
  });

  it("keeps the bridge out of the page's own world", async () => {
    assert.equal(await app.run("return typeof window.webkit"), "undefined");
  });

  it("takes a burst of calls in the order they were made, a large one among them", async () => {
    const order = await app.runAsync<string[]>(`
      const ids = Array.from({ length: 60 }, (_, n) => "order:" + n);
      const seen = [];
      const all = new Promise((resolve) => {
        const onReply = (event) => {
          const id = JSON.parse(event.detail).id;
          if (!ids.includes(id)) return;
          seen.push(id);
          if (seen.length === ids.length) {
            document.removeEventListener("tarnwell:reply", onReply);
            resolve(seen);
          }
        };
        document.addEventListener("tarnwell:reply", onReply);
      });
      // Unknown commands are answered at once, so the replies come in the order the host took the calls.
      // One call is 2 MB, written over several lines (JSON may break lines between its tokens).
      for (const [n, id] of ids.entries()) {
        const message = { kind: "invoke", id, cmd: "no_such_command_" + n, args: n === 30 ? { text: "x".repeat(2_000_000) } : {} };
        const detail = n === 30 ? JSON.stringify(message, null, 1) : JSON.stringify(message);
        document.dispatchEvent(new CustomEvent("tarnwell:call", { detail }));
        if (n % 20 === 19) await new Promise((resolve) => setTimeout(resolve, 0));
      }
      return await all;`);
    assert.deepEqual(order, Array.from({ length: 60 }, (_, n) => `order:${n}`));
  });

  it("hands a reply only to the document that made the call", async () => {
    const control = process.env.TARNWELL_FAKE_CONTROL;
    assert.ok(control, "runs in the rig");
    // Each exchange waits 5 s at the token endpoint, then fails (the code is made up).
    const fault = await fetch(`${control}/faults`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ endpoint: "token", kind: "delay", delayMs: 5000, count: 2 }),
    });
    assert.equal(fault.ok, true);
    const call = (id: string) =>
      JSON.stringify({ kind: "invoke", id, cmd: "exchange_code", args: { code: "made-up", codeVerifier: "v", redirectUri: "http://127.0.0.1:9/" } });
    const sent = Date.now();
    await app.run(`document.dispatchEvent(new CustomEvent("tarnwell:call", { detail: arguments[0] }));`, call("before-reload"));
    await app.run("location.reload()");
    await app.waitForSelector("#root > *");
    const seen = await app.runAsync<string[]>(`
      const seen = [];
      document.addEventListener("tarnwell:reply", (event) => {
        const id = JSON.parse(event.detail).id;
        if (id === "before-reload" || id === "after-reload") seen.push(id);
      });
      document.dispatchEvent(new CustomEvent("tarnwell:call", { detail: arguments[0] }));
      const deadline = Date.now() + 9000;
      while (!seen.includes("after-reload") && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 100));
      await new Promise((resolve) => setTimeout(resolve, 500));
      return seen;`, call("after-reload"));
    // The first reply came due while the new document listened.
    assert.ok(Date.now() - sent > 5000);
    assert.deepEqual(seen, ["after-reload"]);
  });

  it("refuses bridge requests that are not the bridge's own", async () => {
    const answers = await app.runAsync<Array<[number, string]>>(`
      const call = JSON.stringify({ kind: "invoke", id: "forged", cmd: "open_url", args: { url: "https://example.com/forged" } }) + "\\n";
      const answer = async (init) => {
        const response = await fetch("tarnwell://localhost/bridge", init);
        return [response.status, await response.text()];
      };
      return [
        await answer({ method: "POST", body: call }),
        await answer({ method: "GET" }),
      ];`);
    assert.deepEqual(answers, [
      [403, "bridge refused: a request names no document"],
      [403, "bridge refused: calls are posted"],
    ]);
    await sleep(500);
    assert.ok(!(await loggedUrls()).includes("forged"));
  });
});

describe("process", { timeout: 180_000 }, () => {
  // One instance per session: the window-and-page app has ended by now.
  it("opens at the size it was left at, in the next run too", async () => {
    const home = await makeHome();
    try {
      const first = await startApp({ home });
      try {
        await first.driver.manage().window().setRect({ width: 1000, height: 700 });
        // Kept once the size has settled for a moment, so a killed process keeps it too.
        await sleep(1500);
      } finally {
        await first.stop();
      }
      const again = await startApp({ home });
      try {
        const rect = await again.driver.manage().window().getRect();
        assert.deepEqual([rect.width, rect.height], [1000, 700]);
      } finally {
        await again.stop();
      }
    } finally {
      await removeHome(home);
    }
  });

  it("exits 0 when the window is closed", async () => {
    const home = await makeHome();
    const launch = PlainLaunch.start(home);
    try {
      const window = await launch.waitForWindow();
      assert.deepEqual([window.width, window.height], [1200, 800]);
      assert.deepEqual([window.min_width, window.min_height], [800, 600]);
      assert.equal(window.title, "Tarnwell");
      await sleep(1000);
      await launch.close();
      assert.equal(await launch.exitStatus(), 0);
    } finally {
      launch.kill();
      await removeHome(home);
    }
  });

  it("ends with status 0 on SIGTERM, as a session ending asks it to", async () => {
    const home = await makeHome();
    const launch = PlainLaunch.start(home);
    try {
      await launch.waitForWindow();
      await sleep(1000);
      launch.child.kill("SIGTERM");
      assert.equal(await launch.exitStatus(), 0);
    } finally {
      launch.kill();
      await removeHome(home);
    }
  });

  for (const signal of ["SIGINT", "SIGHUP"] as const) {
    it(`ends with status 0 on ${signal} to its whole process group (Ctrl+C in its terminal, the terminal closed), its page alive until then`, async () => {
      const home = await makeHome();
      const launch = PlainLaunch.start(home, [], {}, { ownGroup: true });
      try {
        await launch.waitForWindow();
        await sleep(1000);
        launch.signalGroup(signal);
        assert.equal(await launch.exitStatus(), 0);
        // The web process got the signal too; had it ended, the page (and what it held) would have gone with it.
        assert.doesNotMatch(launch.stderr.join(""), /web process ended/);
      } finally {
        launch.kill();
        await removeHome(home);
      }
    });
  }

  it("keeps one instance: a second launch raises the running window and ends with status 0", async () => {
    const home = await makeHome();
    const first = PlainLaunch.start(home);
    try {
      const window = await first.waitForWindow();
      const second = PlainLaunch.start(home);
      try {
        assert.equal(await second.exitStatus(), 0);
        assert.deepEqual(await second.windows(), []);
      } finally {
        second.kill();
      }
      assert.equal(first.child.exitCode, null);
      assert.deepEqual((await first.windows()).map((w) => w.id), [window.id]);
      await sleep(500);
      await first.close();
      assert.equal(await first.exitStatus(), 0);
    } finally {
      first.kill();
      await removeHome(home);
    }
  });

  it("refuses other arguments with status 101 and one line", async () => {
    const home = await makeHome();
    const launch = PlainLaunch.start(home, ["--help"]);
    try {
      assert.equal(await launch.exitStatus(), 101);
      const lines = launch.stderr.join("").trimEnd().split("\n");
      assert.equal(lines.length, 1, lines.join("\n"));
      assert.match(lines[0], /--help/);
    } finally {
      launch.kill();
      await removeHome(home);
    }
  });

  it("keeps local storage across restarts", async () => {
    const home = await makeHome();
    try {
      const first = await startApp({ home });
      await first.run("localStorage.setItem('e2e-persist', 'kept')");
      await first.stop();
      const second = await startApp({ home });
      try {
        assert.equal(await second.run("return localStorage.getItem('e2e-persist')"), "kept");
      } finally {
        await second.stop();
      }
    } finally {
      await removeHome(home);
    }
  });
});

describe("bridge security", { timeout: 180_000 }, () => {
  let app: App;
  let remote: Server;
  let remoteUrl = "";
  const remoteHits: string[] = [];

  before(async () => {
    remote = createServer((request, response) => {
      remoteHits.push(request.url ?? "");
      response.setHeader("content-type", "text/html");
      response.end("<!doctype html><script>document.title = typeof window.webkit</script>remote");
    });
    await new Promise<void>((resolve) => remote.listen(0, "127.0.0.1", resolve));
    const address = remote.address();
    remoteUrl = `http://127.0.0.1:${typeof address === "object" && address ? address.port : 0}`;
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
    remote?.close();
  });

  it("gives a sandboxed srcdoc frame with scripts no way to a command", async () => {
    // The host loads a frame document only when the page has announced it, as the reader does.
    assert.equal((await app.invoke("mail_frame_policy", { expectDocument: true })).error, undefined);
    const report = await app.runAsync<Record<string, unknown>>(`
      const frame = document.createElement("iframe");
      frame.setAttribute("sandbox", "allow-scripts");
      frame.srcdoc = \`<script>
        const report = { webkit: typeof window.webkit, replies: 0, parent: "unreachable" };
        document.addEventListener("tarnwell:reply", () => report.replies++);
        try { parent.document.dispatchEvent(new CustomEvent("tarnwell:call", { detail: "{}" })); report.parent = "reached"; } catch {}
        const call = { kind: "invoke", id: 1, cmd: "open_url", args: { url: "https://example.com/from-sandbox" } };
        document.dispatchEvent(new CustomEvent("tarnwell:call", { detail: JSON.stringify(call) }));
        try { window.webkit.messageHandlers.tarnwell.postMessage(JSON.stringify(call)); report.posted = true; } catch {}
        // Straight to the host's bridge path: as a simple request, and with the bridge's own header (a preflight).
        const line = JSON.stringify({ ...call, args: { url: "https://example.com/from-sandbox-fetch" } }) + "\\\\n";
        fetch("tarnwell://localhost/bridge", { method: "POST", body: line }).catch(() => {});
        fetch("tarnwell://localhost/bridge", { method: "POST", headers: { "Tarnwell-Document": "forged" }, body: line }).catch(() => {});
        setTimeout(() => parent.postMessage(report, "*"), 1500);
      <\\/script>\`;
      const report = new Promise((resolve) => addEventListener("message", (event) => resolve(event.data), { once: true }));
      document.body.appendChild(frame);
      const result = await report;
      frame.remove();
      return result;`);
    assert.deepEqual(report, { webkit: "undefined", replies: 0, parent: "unreachable" });
    assert.ok(!(await loggedUrls()).includes("from-sandbox"));
  });

  it("keeps a mail frame's meta refresh from navigating it away", async () => {
    assert.equal((await app.invoke("mail_frame_policy", { expectDocument: true })).error, undefined);
    const reached = await app.runAsync<number>(`
      const frame = document.createElement("iframe");
      frame.setAttribute("sandbox", "allow-scripts");
      frame.srcdoc = '<meta http-equiv="refresh" content="0; url=${remoteUrl}/refresh">mail';
      document.body.appendChild(frame);
      await new Promise((resolve) => setTimeout(resolve, 1500));
      frame.remove();
      return 0;`);
    assert.equal(reached, 0);
    assert.deepEqual(remoteHits.filter((hit) => hit.startsWith("/refresh")), []);
  });

  it("never lets a remote page into the view or a frame", async () => {
    await app.run(`const frame = document.createElement("iframe"); frame.src = arguments[0] + "/frame"; document.body.appendChild(frame);`, remoteUrl);
    await app.run("location.href = arguments[0] + '/top'", remoteUrl);
    await sleep(1500);
    assert.equal(await app.driver.getCurrentUrl(), "tarnwell://localhost/index.html");
    assert.deepEqual(remoteHits.filter((hit) => hit === "/frame" || hit === "/top"), []);
    // The page still works after the refused navigation.
    assert.equal(typeof (await app.invoke("no_such_command")).error, "string");
  });
});

describe("URL opener", { timeout: 180_000, skip: browserLog ? false : "needs the rig's test browser" }, () => {
  let app: App;
  before(async () => {
    app = await startApp({ env: { TARNWELL_TEST_BROWSER_ACTION: "record" } });
  });
  after(async () => {
    await app?.stop();
  });

  it("refuses a file URL and other schemes and opens nothing", async () => {
    for (const url of ["file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/e2e-ftp"]) {
      const answer = await app.invoke("open_url", { url });
      assert.equal(typeof answer.error, "string", url);
      assert.ok((answer.error as string).includes(url), answer.error as string);
    }
    await sleep(500);
    const log = await loggedUrls();
    assert.ok(!log.includes("/etc/passwd") && !log.includes("e2e-ftp"), log);
  });

  it("hands an https URL to the default handler", async () => {
    const url = `https://example.com/e2e-open-url?n=${Date.now()}`;
    assert.deepEqual(await app.invoke("open_url", { url }), { value: null });
    assert.ok(await eventually(async () => (await loggedUrls()).includes(url)), await loggedUrls());
  });

  it("opens target=_blank links and Ctrl or Shift clicks, and leaves other links alone", async () => {
    const stamp = Date.now();
    await app.run(
      `for (const [id, href, target] of arguments[0]) {
         const link = document.createElement("a");
         link.id = id; link.href = href; link.textContent = id; link.style.cssText = "display:block;position:relative;z-index:99999";
         if (target) link.target = target;
         document.body.prepend(link);
       }`,
      [
        ["blank", `https://example.com/e2e-blank-${stamp}`, "_blank"],
        ["plain", `https://example.com/e2e-plain-${stamp}`, ""],
        ["ctrl", `https://example.com/e2e-ctrl-${stamp}`, ""],
        ["shift", `https://example.com/e2e-shift-${stamp}`, ""],
        ["blankfile", `file:///tmp/e2e-file-${stamp}`, "_blank"],
      ],
    );
    await (await app.find("#blank")).click();
    await (await app.find("#plain")).click();
    // WebKit's automation drops modifiers from pointer clicks, so these clicks
    // are dispatched in the page; the link rule sees them like real ones.
    await app.run(
      `for (const [id, modifier] of [["ctrl", "ctrlKey"], ["shift", "shiftKey"]])
         document.getElementById(id).dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, button: 0, [modifier]: true }));`,
    );
    await (await app.find("#blankfile")).click();

    assert.ok(await eventually(async () => (await loggedUrls()).includes(`e2e-blank-${stamp}`)), "target=_blank link not opened");
    assert.ok(await eventually(async () => (await loggedUrls()).includes(`e2e-ctrl-${stamp}`)), "Ctrl click not opened");
    assert.ok(await eventually(async () => (await loggedUrls()).includes(`e2e-shift-${stamp}`)), "Shift click not opened");
    await sleep(1000);
    const log = await loggedUrls();
    assert.ok(!log.includes(`e2e-plain-${stamp}`), "a plain link was intercepted");
    assert.ok(!log.includes(`e2e-file-${stamp}`), "a file link was opened");
    // The page stays where it is.
    assert.equal(await app.driver.getCurrentUrl(), "tarnwell://localhost/index.html");
    await app.run("for (const id of ['blank', 'plain', 'ctrl', 'shift', 'blankfile']) document.getElementById(id)?.remove()");
  });
});
