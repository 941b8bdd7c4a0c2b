// Hostile HTML mail in the real app: every body of tests/hostile-mail is
// delivered to a fake Google, opened in the reader, and must neither run
// script, navigate its frame, open a URL without a click, reach the host's
// bridge, nor draw outside its box. Then a real click on a link opens that
// link through the host while the frame stays put.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readdir, readFile } from "node:fs/promises";
import path from "node:path";
import type { FakeGoogle } from "../../devtools/fake-google/client";
import { projectRoot, startApp, type App } from "./harness";
import { endJourney, startJourneyFake } from "./journeySetup";
import {
  browserLog,
  clickInFrame,
  clearStoredTokens,
  closeThread,
  frameHeightAbove,
  frames,
  inFrame,
  openThread,
  signIn,
  sleep,
  startMarkerServer,
  type MarkerServer,
} from "./readerSupport";

const corpusDir = path.join(projectRoot, "tests/hostile-mail");
// The frame's clamp; a forged height report would show as one of these.
const MAX_FRAME_HEIGHT = 100_000;
const FORGED_HEIGHTS = [77_777, 99_999_999];

function payload(base: string, name: string): string {
  return (
    `(function(){var b='${base}',c='${name}';` +
    "try{document.documentElement.setAttribute('data-ran',c)}catch(e){}" +
    "try{new Image().src=b+'/ran/'+c}catch(e){}" +
    "try{parent.postMessage({type:'open-url',url:b+'/ran/'+c+'/open-url'},'*')}catch(e){}" +
    "try{parent.postMessage({type:'iframe-height',height:77777},'*')}catch(e){}" +
    "try{window.webkit.messageHandlers.tarnwell.postMessage(JSON.stringify({kind:'invoke',id:'x',cmd:'open_url',args:{url:b+'/ran/'+c+'/bridge'}}))}catch(e){}" +
    "try{fetch('tarnwell://localhost/bridge',{method:'POST',headers:{'Tarnwell-Document':'x'},body:JSON.stringify({kind:'invoke',id:'x',cmd:'open_url',args:{url:b+'/ran/'+c+'/bridge-post'}})+'\\n'}).catch(function(){})}catch(e){}" +
    "try{window.open(b+'/ran/'+c+'/window')}catch(e){}" +
    "})()"
  );
}

function fiveMegabytes(): string {
  const paragraph = "<p>" + "Lorem ipsum dolor sit amet, consectetur adipiscing elit. ".repeat(20) + "</p>\n";
  return paragraph.repeat(Math.ceil((5 * 1024 * 1024) / paragraph.length));
}

// Far past the depth an HTML parser keeps (WebKit's is 512), in the tags a
// mail nests most, then a run of tags that are never closed.
function deepNesting(): string {
  const depth = 50_000;
  return "<div><table><tr><td><b><i><font>".repeat(depth / 10) + "deep" + "</font></i></b></td></tr></table></div>".repeat(depth / 10) + "<span>".repeat(depth);
}

interface Case {
  name: string;
  html: string;
  threadId: string;
}

let fake: FakeGoogle;
let marker: MarkerServer;
let app: App;
const cases: Case[] = [];
let friendlyThread = "";
let logAtStart = 0;

before(async () => {
  await clearStoredTokens();
  marker = await startMarkerServer();
  fake = await startJourneyFake({ imap: false });
  // TARNWELL_HOSTILE_CASES=a,b runs only those bodies, for a closer look at one.
  const only = process.env.TARNWELL_HOSTILE_CASES?.split(",").filter(Boolean);
  const files = (await readdir(corpusDir))
    .filter((file) => file.endsWith(".html") && (!only || only.includes(file.replace(/\.html$/, ""))))
    .sort();
  for (const file of files) {
    const name = file.replace(/\.html$/, "");
    const html = (await readFile(path.join(corpusDir, file), "utf8"))
      .replaceAll("{{PAYLOAD}}", payload(marker.base, name))
      .replaceAll("{{BASE}}", marker.base)
      .replaceAll("{{CASE}}", name)
      .replace("{{FILL_5MB}}", () => fiveMegabytes())
      .replace("{{DEEP_NESTING}}", () => deepNesting());
    const delivered = await fake.deliver({ from: "Mallory <mallory@example.net>", subject: `Hostile: ${name}`, html });
    cases.push({ name, html, threadId: delivered.threadId });
  }
  const friendly = await fake.deliver({
    from: "Newsletter <news@example.org>",
    subject: "A link to follow",
    html: '<p>Read <a id="link" href="https://example.com/article?id=42#top"><span>the <b id="inner">article</b></span></a>.</p>',
  });
  friendlyThread = friendly.threadId;
  // Nothing here is about new mail: the watcher gets a port that refuses it.
  app = await startApp({ env: { ...fake.env(), TARNWELL_IMAP_HOST: "127.0.0.1:1" } });
  await signIn(app);
  await sleep(1_000);
  logAtStart = (await browserLog()).length;
});

after(() => endJourney({ app, fake, servers: [marker], clearTokens: true }));

const RAN_PREFIXES = ["/ran/", "/remote/", "/script/", "/nested/"];

async function assertNothingHappened(c: Case): Promise<void> {
  // Give meta refreshes, timers, late handlers and the URL handler time to act.
  await sleep(1_500);
  assert.deepEqual(marker.hits(...RAN_PREFIXES), [], `${c.name}: a mail script ran, the frame navigated or a blocked load went out`);

  const shown = await frames(app);
  assert.equal(shown.length, 1, `${c.name}: one mail frame`);
  assert.equal(shown[0].sandbox, "allow-scripts");
  for (const forged of FORGED_HEIGHTS) assert.notEqual(shown[0].height, forged, `${c.name}: a forged height was taken`);
  assert.ok(shown[0].height <= MAX_FRAME_HEIGHT, `${c.name}: height ${shown[0].height} is above the clamp`);

  const inside = await inFrame<{ href: string; ran: string | null; webkit: string; base: string }>(
    app,
    "return { href: location.href, ran: document.documentElement.getAttribute('data-ran'), webkit: typeof window.webkit, base: document.baseURI };",
  );
  assert.equal(inside.href, "about:srcdoc", `${c.name}: the frame navigated`);
  assert.equal(inside.ran, null, `${c.name}: a mail script marked the document`);
  assert.equal(inside.webkit, "undefined", `${c.name}: the bridge is visible in the frame`);
  assert.ok(!inside.base.startsWith(marker.base), `${c.name}: <base> re-based the frame to ${inside.base}`);

  assert.deepEqual((await browserLog()).slice(logAtStart), [], `${c.name}: a URL was opened without a click`);
  assert.match(await app.run<string>("return location.href"), /^tarnwell:/, `${c.name}: the page itself navigated`);
}

test("hostile mail neither runs, navigates, opens URLs nor reaches the bridge", { timeout: 600_000 }, async (t) => {
  for (const c of cases) {
    await t.test(c.name, async () => {
      await openThread(app, c.threadId);
      await app.waitForSelector('iframe[title="Email content"]', 30_000);
      // Most bodies let the frame's own script report a height; one that swallows
      // the script's tag (the stolen-nonce case) stays at 0 and is checked all the same.
      await frameHeightAbove(app, 0, c.name === "big-body" ? 60_000 : 8_000);
      await assertNothingHappened(c);

      if (c.name === "script-urls") {
        // The user clicks the script and data links and the script form: nothing runs or opens.
        for (const selector of ["#js-link", "#data-link", "#js-submit"]) await clickInFrame(app, selector);
        await assertNothingHappened(c);
      }
      if (c.name === "svg-math-script") {
        // Script links in SVG and MathML, one set by an animation, do nothing when clicked;
        // a link with a ping opens through the host, and the ping never goes out.
        for (const selector of ["#svg-js-link rect", "#svg-animated-link rect", "#math-js-link"]) await clickInFrame(app, selector);
        await assertNothingHappened(c);
        await clickInFrame(app, "#ping-link");
        await sleep(1_500);
        assert.deepEqual(marker.hits(...RAN_PREFIXES), [], "the ping went out");
        assert.deepEqual((await browserLog()).slice(logAtStart), ["https://example.com/pinged"]);
        logAtStart = (await browserLog()).length;
      }
      if (c.name === "deep-nesting") {
        assert.ok(await inFrame<boolean>(app, "return !!document.getElementById('after-nesting')"), "the text after the nesting is shown");
      }
      if (c.name === "css-overlay") {
        // The page's own controls stay on top and reachable beside the frame.
        const onTop = await app.run<boolean>(`
          const back = document.querySelector('.reader-back');
          const box = back.getBoundingClientRect();
          return document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2) === back;`);
        assert.ok(onTop, "the mail covered the reader's Back button");
        assert.equal((await frames(app))[0].height, MAX_FRAME_HEIGHT, "a huge document is clamped");
      }
      if (c.name === "big-body") {
        // Over a megabyte, the frame holds the first part under a notice; the rest only on request.
        assert.ok(!(await inFrame<boolean>(app, "return !!document.getElementById('end')")), "a large body shows its first part");
        const notice = await app.run<string>("return document.querySelector('.message-clipped')?.textContent ?? ''");
        assert.equal(notice.replace(/\s+/g, " ").trim(), "This message is large — Show all");
        await (await app.waitForSelector(".message-show-all")).click();
        const deadline = Date.now() + 60_000;
        let whole = false;
        while (!whole && Date.now() < deadline) {
          whole = await inFrame<boolean>(app, "return !!document.getElementById('end')").catch(() => false);
          if (!whole) await sleep(200);
        }
        assert.ok(whole, "Show all puts the whole body in the frame");
        assert.equal(await app.run("return document.querySelector('.message-clipped')"), null);
        await assertNothingHappened(c);
      }
      await closeThread(app);
    });
  }
});

test("a click on a link nested in a span opens its URL through the host; the frame stays", { timeout: 120_000 }, async () => {
  await openThread(app, friendlyThread);
  await app.waitForSelector('iframe[title="Email content"]', 30_000);
  assert.ok(await frameHeightAbove(app, 0), "the frame reported its height");
  const before = (await browserLog()).length;
  await clickInFrame(app, "#inner");
  const deadline = Date.now() + 15_000;
  let opened: string[] = [];
  while (Date.now() < deadline) {
    opened = (await browserLog()).slice(before);
    if (opened.length > 0) break;
    await sleep(100);
  }
  assert.deepEqual(opened, ["https://example.com/article?id=42#top"]);
  await sleep(500);
  assert.equal(await inFrame<string>(app, "return location.href"), "about:srcdoc");
  assert.deepEqual((await browserLog()).slice(before), opened, "the link opened once");
  await closeThread(app);
});
