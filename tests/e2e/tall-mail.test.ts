// A mail taller than the tallest frame the reader draws, in the real app: the
// frame stops at its cap and scrolls inside, so the real wheel over it brings
// the mail's last line into view; fragment links land on either side of the
// cap; a short mail's frame stays as tall as the mail and does not scroll.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import type { FakeGoogle } from "../../devtools/fake-google/client";
import { startApp, type App } from "./harness";
import { endJourney, startJourneyFake } from "./journeySetup";
import { clearStoredTokens, clickInFrame, closeThread, frameHeightAbove, inFrame, openThread, signIn, sleep } from "./readerSupport";

const execFileAsync = promisify(execFile);
const x11 = path.join(path.dirname(fileURLToPath(import.meta.url)), "x11.py");

// The reader's cap on a frame's height.
const MAX_FRAME_HEIGHT = 100_000;
// Rows of a fixed height: 1,720 × 60 px runs a few thousand pixels past the cap.
const ROWS = 1_720;
const ROW_PX = 60;

function tallMail(): string {
  const rows = Array.from({ length: ROWS }, (_, i) => `<p id="row${i}" style="height:${ROW_PX}px;margin:0">Row ${i}</p>`);
  return (
    '<p><a id="to-middle" href="#row800">To the middle</a> <a id="to-end" href="#last">To the end</a></p>' +
    rows.join("") +
    '<p id="last">The last line of the mail.</p>'
  );
}

let fake: FakeGoogle;
let app: App;
let tallThread = "";
let shortThread = "";

before(async () => {
  await clearStoredTokens();
  fake = await startJourneyFake({ imap: false });
  tallThread = (await fake.deliver({ from: "Archive <archive@example.org>", subject: "A very long report", html: tallMail() })).threadId;
  shortThread = (await fake.deliver({ from: "Ann <ann@example.org>", subject: "A short note", html: "<p>Short and sweet.</p>" })).threadId;
  app = await startApp({ env: { ...fake.env(), TARNWELL_IMAP_HOST: "127.0.0.1:1" } });
  await signIn(app);
});

after(() => endJourney({ app, fake, clearTokens: true }));

interface Sight {
  /** The last line's top and bottom in the frame's own viewport. */
  top: number;
  bottom: number;
  frameViewport: number;
  innerScroll: number;
}

/** Where the last line is, seen from inside the frame. */
const lastLine = () =>
  inFrame<Sight>(
    app,
    `const box = document.getElementById('last').getBoundingClientRect();
     return { top: box.top, bottom: box.bottom, frameViewport: innerHeight, innerScroll: document.scrollingElement.scrollTop };`,
  );

/** The frame's and the message area's boxes in the page. */
const boxes = () =>
  app.run<{ frameTop: number; frameLeft: number; frameWidth: number; areaTop: number; areaBottom: number; scrolling: string | null }>(
    `const frame = document.querySelector('iframe[title="Email content"]');
     const area = document.querySelector('.reader-messages').getBoundingClientRect();
     const box = frame.getBoundingClientRect();
     return { frameTop: box.top, frameLeft: box.left, frameWidth: box.width, areaTop: area.top, areaBottom: area.bottom, scrolling: frame.getAttribute('scrolling') };`,
  );

/** Runs `steps` on an open thread and comes back to the list whatever they find, so one failure stays one. */
async function inThread(threadId: string, steps: () => Promise<void>): Promise<void> {
  await openThread(app, threadId);
  try {
    await steps();
  } finally {
    await closeThread(app);
  }
}

async function wheel(x: number, y: number, clicks: number): Promise<void> {
  await execFileAsync("python3", [x11, "wheel", "Tarnwell", String(Math.round(x)), String(Math.round(y)), String(clicks)]);
}

test("a mail taller than the frame's cap scrolls inside the frame, to its last line, by the wheel", { timeout: 180_000 }, () =>
  inThread(tallThread, async () => {
    assert.ok(await frameHeightAbove(app, MAX_FRAME_HEIGHT - 1, 30_000), "the frame grows to its cap");
    const inside = await inFrame<{ height: number; overflow: string }>(
      app,
      "return { height: document.documentElement.scrollHeight, overflow: getComputedStyle(document.documentElement).overflowY };",
    );
    assert.ok(inside.height > MAX_FRAME_HEIGHT + 1_000, `the mail is taller than the cap (${inside.height} px)`);
    assert.equal(inside.overflow, "auto");
    await app.waitUntil(`return document.querySelector('iframe[title="Email content"]').getAttribute('scrolling') === 'auto'`, "the frame scrolls");

    // The page's own scrolling reaches the frame's bottom edge; the last line is still below it.
    await app.run("const area = document.querySelector('.reader-messages'); area.scrollTop = area.scrollHeight;");
    const before = await lastLine();
    assert.ok(before.top > before.frameViewport, `the last line starts below the frame's box (${JSON.stringify(before)})`);

    // The real wheel over the frame's part in view scrolls the frame, until the last line shows.
    let sight = before;
    for (let round = 0; round < 40 && !(sight.bottom <= sight.frameViewport); round++) {
      const { frameTop, frameLeft, frameWidth, areaBottom } = await boxes();
      const y = Math.max(frameTop, areaBottom - 150);
      await wheel(frameLeft + frameWidth / 2, y, 10);
      await sleep(150);
      sight = await lastLine();
    }
    assert.ok(sight.innerScroll > 0, "the wheel scrolled the frame");
    assert.ok(sight.top >= 0 && sight.bottom <= sight.frameViewport, `the last line is inside the frame's box (${JSON.stringify(sight)})`);
    const page = await boxes();
    assert.ok(
      page.frameTop + sight.top >= page.areaTop && page.frameTop + sight.bottom <= page.areaBottom,
      `the last line is in the reader's view (${JSON.stringify({ sight, page })})`,
    );
    await app.screenshot("tall-mail-last-line");
  }));

test("fragment links in a mail taller than the cap land on places inside and past the cap", { timeout: 180_000 }, () =>
  inThread(tallThread, async () => {
    assert.ok(await frameHeightAbove(app, MAX_FRAME_HEIGHT - 1, 30_000));
    /** The target's box in the page, through the frame's box. */
    const targetInView = async (id: string) => {
      const inner = await inFrame<{ top: number; bottom: number }>(
        app,
        `const box = document.getElementById(arguments[0]).getBoundingClientRect(); return { top: box.top, bottom: box.bottom };`,
        0,
        id,
      );
      const page = await boxes();
      return page.frameTop + inner.top >= page.areaTop - 1 && page.frameTop + inner.bottom <= page.areaBottom + 1;
    };
    for (const [link, target] of [
      ["#to-middle", "row800"],
      ["#to-end", "last"],
    ]) {
      await app.run("document.querySelector('.reader-messages').scrollTop = 0;");
      await clickInFrame(app, link);
      const deadline = Date.now() + 10_000;
      let shown = false;
      while (!shown && Date.now() < deadline) {
        shown = await targetInView(target);
        if (!shown) await sleep(100);
      }
      assert.ok(shown, `${link} brings ${target} into the reader's view`);
    }
  }));

test("a mail under the cap: the frame is as tall as the mail and does not scroll", { timeout: 120_000 }, () =>
  inThread(shortThread, async () => {
    assert.ok(await frameHeightAbove(app, 0, 30_000));
    const page = await boxes();
    assert.equal(page.scrolling, "no");
    const inside = await inFrame<{ overflow: string; scrollable: number }>(
      app,
      "return { overflow: getComputedStyle(document.documentElement).overflowY, scrollable: document.documentElement.scrollHeight - innerHeight };",
    );
    assert.equal(inside.overflow, "hidden");
    assert.ok(inside.scrollable <= 0, `nothing to scroll inside (${inside.scrollable} px)`);
  }));
