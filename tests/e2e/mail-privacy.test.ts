// Remote content and links of HTML mail in the real app, against a loopback
// sink that counts every request: nothing of a mail reaches the network until
// the user allows it (and a tracking pixel never does), nothing identifies the
// reader, a mail cannot reload itself or open links the user did not click,
// and no cookie or cache validator links one mail's requests to another's.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readdir, readFile } from "node:fs/promises";
import type { FakeGoogle } from "../../devtools/fake-google/client";
import { makeHome, startApp, Key, type App, type Home } from "./harness";
import { endJourney, startJourneyFake } from "./journeySetup";
import {
  browserLog,
  clearStoredTokens,
  clickInFrame,
  closeThread,
  frameHeightAbove,
  inFrame,
  openThread,
  signIn,
  sleep,
  startMarkerServer,
  type MarkerServer,
  type RecordedRequest,
} from "./readerSupport";

const SENDER = "news@example.org";

/** Every kind of remote resource a mail can name, each under its own path of the sink. */
function newsletter(base: string): string {
  return `
    <link rel="stylesheet" href="${base}/img/sheet.css">
    <link rel="dns-prefetch" href="${base}/img/dns">
    <style>
      @import "${base}/img/import.css";
      @font-face { font-family: Tracked; src: url(${base}/img/font.woff2); }
      .panel { background-image: url(${base}/img/css-background); font-family: Tracked; }
    </style>
    <h1>The weekly letter</h1>
    <div class="panel">A panel with a background</div>
    <img id="hero" src="${base}/img/hero" width="300" height="40">
    <img src="data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/%3E" width="10">
    <img srcset="${base}/img/srcset 2x">
    <picture><source srcset="${base}/img/picture"><img src="${base}/img/picture-fallback"></picture>
    <table background="${base}/img/table-background"><tr><td>cell</td></tr></table>
    <div style="background: url('${base}/img/inline-background')">inline</div>
    <video poster="${base}/img/poster"></video>
    <svg width="10" height="10"><image href="${base}/img/svg-image" width="10" height="10"/><use href="${base}/img/svg-use#x"/></svg>
    <img id="pixel" src="${base}/img/pixel" width="1" height="1">
    <img src="${base}/img/hidden-pixel" style="display:none">
    <p>Read <a id="article" href="https://example.com/article">the article</a>.</p>`;
}

let fake: FakeGoogle;
let sink: MarkerServer;
let app: App;
// One home for every launch, so what the app stored survives its restarts.
let home: Home;
const threads: Record<string, string> = {};

async function deliver(key: string, from: string, html: string): Promise<void> {
  threads[key] = (await fake.deliver({ from, subject: `Privacy: ${key}`, html })).threadId;
}

before(async () => {
  await clearStoredTokens();
  sink = await startMarkerServer();
  fake = await startJourneyFake({ imap: false });
  // Newest first in the list: each mail lands above the ones delivered before it.
  await deliver("cookies-b", `Shop <shop@example.com>`, `<p>Second</p><img src="${sink.base}/tracked-img/shared" width="300"><img src="${sink.base}/tracked-img/b" width="300">`);
  await deliver("cookies-a", `Shop <shop@example.com>`, `<p>First</p><img src="${sink.base}/tracked-img/shared" width="300"><img src="${sink.base}/tracked-img/a" width="300">`);
  await deliver("self-refresh", `News <${SENDER}>`, `<meta http-equiv="refresh" content="0"><p>Refreshing</p><img src="${sink.base}/img/refresh" width="300" height="10">`);
  await deliver("dangling", "Odd <odd@example.net>", '<p id="shown">Visible text before the open tag</p><img src="');
  await deliver("unclosed-textarea", "Odd <odd@example.net>", '<p>Text before a textarea</p><textarea><p>inside');
  await deliver("links", "Links <links@example.net>", `
    <p><a id="relative" href="account/login">relative</a></p>
    <p><a id="jump" href="#end">jump</a></p>
    <div style="height: 1500px">tall</div>
    <p id="end"><a id="real" href="https://example.com/real?x=1">real link</a></p>
    <p><a id="mail" href="mailto:list@example.com?subject=Leave&attach=/etc/passwd&body=bye">mail us</a></p>`);
  await deliver("newsletter", `News <${SENDER}>`, newsletter(sink.base));
  await deliver("above-newsletter", "Plain <plain@example.net>", "<p>Just above the newsletter in the list.</p>");
  home = await makeHome();
  app = await launch();
});

async function launch(): Promise<App> {
  const started = await startApp({ home, env: { ...fake.env(), TARNWELL_IMAP_HOST: "127.0.0.1:1" } });
  await signIn(started);
  return started;
}

async function restart(): Promise<void> {
  await app.stop().catch(() => undefined);
  app = await launch();
}

after(() => endJourney({ app, fake, servers: [sink], clearTokens: true, home }));

const hits = (...prefixes: string[]) => sink.hits(...prefixes);
const newsletterHits = () => hits("/img/").filter((r) => !r.path.startsWith("/img/refresh"));

async function barShown(): Promise<boolean> {
  return app.run<boolean>("return !!document.querySelector('.remote-bar')");
}

/**
 * Sum of user and system CPU time, in seconds, of this app's web processes:
 * those whose environment carries the app's private HOME.
 */
async function webProcessCpu(): Promise<number> {
  const home = `HOME=${app.home.root}`;
  let ticks = 0;
  for (const pid of (await readdir("/proc")).filter((name) => /^\d+$/.test(name))) {
    const command = await readFile(`/proc/${pid}/cmdline`, "utf8").catch(() => "");
    if (!command.includes("WebKitWebProcess")) continue;
    const environment = await readFile(`/proc/${pid}/environ`, "utf8").catch(() => "");
    if (!environment.split("\0").includes(home)) continue;
    const stat = await readFile(`/proc/${pid}/stat`, "utf8").catch(() => "");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    ticks += Number(fields[11] ?? 0) + Number(fields[12] ?? 0);
  }
  return ticks / 100;
}

function assertAnonymous(requests: RecordedRequest[]): void {
  for (const request of requests) {
    assert.equal(request.headers.referer, undefined, `${request.path} carried a Referer`);
    assert.equal(request.headers.cookie, undefined, `${request.path} carried a cookie`);
    assert.equal(request.headers["if-none-match"], undefined, `${request.path} carried a cache validator`);
    assert.equal(request.headers["if-modified-since"], undefined, `${request.path} carried a cache validator`);
    assert.doesNotMatch(request.headers["user-agent"] ?? "", /tarnwell/i, `${request.path} named the app`);
  }
}

test("remote content waits for the user; pixels never load; the choice holds", { timeout: 300_000 }, async () => {
  // The row above the newsletter opens; the newsletter is fetched ahead, silently.
  await openThread(app, threads["above-newsletter"]);
  await sleep(1_500);
  await closeThread(app);
  assert.deepEqual(newsletterHits(), [], "prefetching the newsletter reached the network");

  await openThread(app, threads.newsletter);
  assert.ok(await frameHeightAbove(app, 0), "the newsletter's frame reported a height");
  await app.waitForText("Remote images are hidden to protect your privacy");
  assert.match(await app.text(".remote-bar"), new RegExp(`Show images\\s*i\\s*· Always show from ${SENDER}`));
  await sleep(1_500);
  assert.deepEqual(newsletterHits(), [], "a remote resource loaded before the user allowed it");
  assert.ok(await inFrame<boolean>(app, "return document.querySelector('img[width=\"10\"]').complete"), "the inline image shows");
  await app.screenshot("privacy-bar");

  // The show key: images load, the pixels stay unrequested. (A click on the
  // subject brings the keyboard back to the page from the frame the driver was in.)
  await (await app.find(".reader-subject")).click();
  await app.press("i");
  await app.waitUntil("return !document.querySelector('.remote-bar')", "the bar to go");
  const deadline = Date.now() + 15_000;
  while (Date.now() < deadline && !hits("/img/hero").length) await sleep(100);
  assert.ok(hits("/img/hero").length > 0, "the hero image did not load after Show images");
  await sleep(1_000);
  assert.deepEqual(hits("/img/pixel", "/img/hidden-pixel", "/img/dns"), [], "a tracking pixel or a prefetch went out");
  for (const kind of ["/img/srcset", "/img/css-background", "/img/inline-background", "/img/table-background"]) {
    assert.ok(hits(kind).length > 0, `${kind} did not load once shown`);
  }
  assertAnonymous(newsletterHits());
  await closeThread(app);

  // Shown once is not shown always.
  const before = newsletterHits().length;
  await openThread(app, threads.newsletter);
  await app.waitForText("Remote images are hidden to protect your privacy");
  await sleep(1_000);
  assert.equal(newsletterHits().length, before, "the mail loaded again without being allowed");

  // "Always show from": loads now, and on every later opening without asking.
  await (await app.find(".remote-bar-action:last-of-type")).click();
  await app.waitUntil("return !document.querySelector('.remote-bar')", "the bar to go");
  await closeThread(app);
  const allowedAt = hits("/img/hero").length;
  await openThread(app, threads.newsletter);
  assert.ok(await frameHeightAbove(app, 0));
  await sleep(1_500);
  assert.equal(await barShown(), false, "the allowed sender's mail asked again");
  assert.ok(hits("/img/hero").length > allowedAt, "the allowed sender's images did not load");
  await closeThread(app);
});

test("the allowed sender survives a restart and can be removed in the settings", { timeout: 300_000 }, async () => {
  await restart();
  const before = hits("/img/hero").length;
  await openThread(app, threads.newsletter);
  assert.ok(await frameHeightAbove(app, 0));
  await sleep(1_500);
  assert.equal(await barShown(), false, "the choice did not hold over a restart");
  assert.ok(hits("/img/hero").length > before);
  await closeThread(app);

  // A WebDriver chord does not hold Ctrl for the "k", so it is held by hand.
  await app.driver.actions({ async: true }).keyDown(Key.CONTROL).sendKeys("k").keyUp(Key.CONTROL).perform();
  await app.waitForSelector("[data-testid=command-palette] input");
  await app.press("Settings");
  await app.waitUntil("return document.querySelector('.overlay-row.highlighted')?.textContent === 'Settings'", "Settings", 10_000);
  await app.press(Key.ENTER);
  await app.waitForSelector(".settings-view");
  assert.deepEqual(await app.run<string[]>("return [...document.querySelectorAll('.settings-sender-email')].map((e) => e.textContent)"), [SENDER]);
  await app.screenshot("privacy-settings");
  await (await app.find(".settings-sender-remove")).click();
  await app.waitForText("No senders always show remote images.");
  await app.press(Key.ESCAPE);
  await app.waitUntil("return !document.querySelector('.settings-view')", "the settings view to close");
  await openThread(app, threads.newsletter);
  await app.waitForText("Remote images are hidden to protect your privacy");
  await closeThread(app);
});

test("a mail that refreshes itself loads once and leaves the CPU idle", { timeout: 120_000 }, async () => {
  // Its sender's images load, so every load of the frame would show at the sink.
  await app.run(`localStorage.setItem("inbox-settings", JSON.stringify({ ...JSON.parse(localStorage.getItem("inbox-settings") || "{}"), allowedSenders: ["${SENDER}"] }))`);
  await app.run("location.reload()");
  await app.waitUntil("return document.querySelectorAll('.thread-row').length > 0", "rows after a reload", 30_000);
  await openThread(app, threads["self-refresh"]);
  assert.ok(await frameHeightAbove(app, 0), "the frame reported a height");
  await sleep(1_000);
  const cpuBefore = await webProcessCpu();
  await sleep(3_000);
  const cpu = (await webProcessCpu()) - cpuBefore;
  assert.equal(hits("/img/refresh").length, 1, "the frame loaded more than once");
  assert.equal(await inFrame<string>(app, "return location.href"), "about:srcdoc");
  assert.ok(await inFrame<boolean>(app, "return document.body.innerText.includes('Refreshing')"), "the mail went blank");
  // A reloading frame keeps more than a core busy; an idle one uses next to nothing.
  assert.ok(cpu < 1, `the web process used ${cpu.toFixed(2)} s of CPU in 3 s`);

  // Behind the markup pass, the host: a reload or a blanking asked from inside
  // the frame (as a compromised frame would) is refused.
  await inFrame(app, "location.reload(); return null;");
  await sleep(1_000);
  await inFrame(app, "location.href = 'about:blank'; return null;");
  await sleep(1_000);
  assert.equal(hits("/img/refresh").length, 1, "the host let the frame reload");
  assert.ok(await inFrame<boolean>(app, "return document.body.innerText.includes('Refreshing')"), "the frame was blanked");
  await closeThread(app);
});

test("markup the mail leaves open still shows as text", { timeout: 120_000 }, async () => {
  for (const [key, text] of [
    ["dangling", "Visible text before the open tag"],
    ["unclosed-textarea", "Text before a textarea"],
  ]) {
    await openThread(app, threads[key]);
    assert.ok(await frameHeightAbove(app, 0), `${key}: the frame stayed at height 0`);
    assert.ok(await inFrame<boolean>(app, `return document.body.innerText.includes(${JSON.stringify(text)})`), `${key}: the text is not shown`);
    await closeThread(app);
  }
});

test("links: forged opens do nothing, a real click opens its URL, mail links lose attach", { timeout: 180_000 }, async () => {
  await openThread(app, threads.links);
  assert.ok(await frameHeightAbove(app, 0));
  // The user's last click (on the row) must have worn off, as it would have
  // for a mail that waits before it strikes.
  await sleep(6_000);
  const logBefore = (await browserLog()).length;
  await inFrame(app, `for (let i = 0; i < 20; i++) parent.postMessage({ type: "open-url", url: "https://forged.example/" + i }, "*");`);
  await sleep(2_000);
  assert.deepEqual((await browserLog()).slice(logBefore), [], "a forged message opened a URL");

  // A relative link is not opened; the status line says why.
  await clickInFrame(app, "#relative");
  await app.waitUntil("return document.querySelector('.reader-status')?.textContent.includes('relative link')", "the reason in the status line");
  assert.deepEqual((await browserLog()).slice(logBefore), []);

  // A fragment scrolls the reader to that place in the mail.
  const scrolled = await app.run<number>("return document.querySelector('.reader-messages').scrollTop");
  await clickInFrame(app, "#jump");
  await app.waitUntil(`return document.querySelector('.reader-messages').scrollTop > ${scrolled + 500}`, "the jump to #end");

  await sleep(1_100);
  await clickInFrame(app, "#real");
  const waitForOpened = async (count: number) => {
    const deadline = Date.now() + 15_000;
    let opened: string[] = [];
    while (Date.now() < deadline) {
      opened = (await browserLog()).slice(logBefore);
      if (opened.length >= count) break;
      await sleep(100);
    }
    return opened;
  };
  assert.deepEqual(await waitForOpened(1), ["https://example.com/real?x=1"]);

  await sleep(1_100);
  await clickInFrame(app, "#mail");
  assert.deepEqual(await waitForOpened(2), ["https://example.com/real?x=1", "mailto:list@example.com?subject=Leave&body=bye"]);
  await sleep(500);
  assert.equal((await browserLog()).length - logBefore, 2, "a click opened more than once");
  assert.equal(await inFrame<string>(app, "return location.href"), "about:srcdoc");
  await closeThread(app);
});

test("two mails sharing a tracker's host send it no cookie and no cache validator", { timeout: 180_000 }, async () => {
  await app.run(`localStorage.setItem("inbox-settings", JSON.stringify({ ...JSON.parse(localStorage.getItem("inbox-settings") || "{}"), allowedSenders: ["shop@example.com"] }))`);
  await app.run("location.reload()");
  await app.waitUntil("return document.querySelectorAll('.thread-row').length > 0", "rows after a reload", 30_000);
  for (const key of ["cookies-a", "cookies-b"]) {
    await openThread(app, threads[key]);
    assert.ok(await frameHeightAbove(app, 0));
    const deadline = Date.now() + 10_000;
    while (Date.now() < deadline && !hits(`/tracked-img/${key.slice(-1)}`).length) await sleep(100);
    await closeThread(app);
  }
  await restart();
  const beforeRestart = hits("/tracked-img/a").length;
  await openThread(app, threads["cookies-a"]);
  assert.ok(await frameHeightAbove(app, 0));
  const deadline = Date.now() + 10_000;
  while (Date.now() < deadline && hits("/tracked-img/a").length === beforeRestart) await sleep(100);
  await closeThread(app);

  const tracked = hits("/tracked-img/");
  assert.ok(hits("/tracked-img/shared").length >= 2, `the shared image loaded ${hits("/tracked-img/shared").length} times`);
  assert.ok(hits("/tracked-img/a").length >= 2 && hits("/tracked-img/b").length >= 1);
  assertAnonymous(tracked);
});

test("the host alone refuses a mail frame's network loads until remote loads are allowed", { timeout: 120_000 }, async () => {
  // A frame of the page's with no content policy at all: only the host stands
  // between its image and the sink.
  const probe = (name: string) => `
    const frame = document.createElement("iframe");
    frame.className = "host-probe";
    frame.srcdoc = '<img src="${sink.base}/img/${name}">';
    document.body.appendChild(frame);
    return null;`;
  const clear = "document.querySelectorAll('.host-probe').forEach((f) => f.remove()); return null;";

  assert.equal((await app.invoke("mail_frame_policy", { expectDocument: true, remoteLoads: false })).error, undefined);
  await app.run(probe("host-refused"));
  await sleep(2_000);
  assert.deepEqual(hits("/img/host-refused"), [], "the host let a mail frame's load through");
  await app.run(clear);

  // A frame document the page did not announce is not loaded at all.
  await app.run(probe("unannounced"));
  await sleep(2_000);
  await app.run(clear);

  assert.equal((await app.invoke("mail_frame_policy", { expectDocument: true, remoteLoads: true })).error, undefined);
  await app.run(probe("host-allowed"));
  const deadline = Date.now() + 10_000;
  while (Date.now() < deadline && !hits("/img/host-allowed").length) await sleep(100);
  assert.equal(hits("/img/host-allowed").length, 1, "allowed remote loads did not go through");
  await app.run(clear);
  await app.invoke("mail_frame_policy", { remoteLoads: false });

  assert.deepEqual(hits("/img/unannounced"), [], "an unannounced frame document loaded");
  const refused = await app.invoke("mail_frame_policy", { remoteLoads: "yes" });
  assert.match(String(refused.error), /invalid args `remoteLoads` for command `mail_frame_policy`/);
});
