// A mail taller than the tallest frame the reader draws, in the real app: the
// frame stops at its cap and scrolls inside, so the real wheel over it brings
// the mail's last line into view, and so do the reader's scroll keys, typed
// for real and at full speed; fragment links land on either side of the cap;
// a short mail's frame stays as tall as the mail and does not scroll.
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

/** Real key presses (X keysym names), `spacingMs` apart; 0 is as fast as X takes them. */
async function keys(spacingMs: number, ...names: string[]): Promise<void> {
  await execFileAsync("python3", [x11, "type", "Tarnwell", String(spacingMs), ...names]);
}

interface Place {
  areaTop: number;
  /** The area's top when the frame's bottom edge meets the view's. */
  pivot: number;
  innerScroll: number;
  /** How far down the mail the view is, read as one page. */
  read: number;
  /** The area's scroll for one page key: its height less one line. */
  page: number;
  /** Whether the area and the frame's document are both scrolled to their ends. */
  atEnd: boolean;
}

async function place(): Promise<Place> {
  const { areaMax, ...area } = await app.run<{ areaTop: number; areaMax: number; pivot: number; page: number }>(
    `const area = document.querySelector('.reader-messages');
     const frame = document.querySelector('iframe[title="Email content"]').getBoundingClientRect();
     const offset = frame.top - area.getBoundingClientRect().top + area.scrollTop;
     return { areaTop: area.scrollTop, areaMax: area.scrollHeight - area.clientHeight, pivot: offset + frame.height - area.clientHeight, page: area.clientHeight - 40 };`,
  );
  const inner = await inFrame<{ top: number; max: number }>(
    app,
    "const root = document.scrollingElement; return { top: root.scrollTop, max: root.scrollHeight - root.clientHeight };",
  );
  const innerScroll = inner.top;
  const read = area.areaTop < area.pivot - 1 ? area.areaTop : area.pivot + innerScroll + (area.areaTop - area.pivot);
  const atEnd = area.areaTop >= areaMax - 1 && innerScroll >= inner.max - 1;
  return { ...area, innerScroll, read, atEnd };
}

/** The place once it has stopped moving. */
async function settledPlace(): Promise<Place> {
  let last = await place();
  for (let round = 0; round < 50; round++) {
    await sleep(200);
    const next = await place();
    if (next.areaTop === last.areaTop && next.innerScroll === last.innerScroll) return next;
    last = next;
  }
  return last;
}

/**
 * The place once `reached` holds for it and it has stopped moving, or the settled
 * place when `reached` has not held by the deadline. Keys typed through X reach the
 * page after `keys` returns, later still under load, so a place that has merely not
 * moved for a while may be one from before the keys.
 */
async function placeWhen(reached: (place: Place) => boolean, timeoutMs = 20_000): Promise<Place> {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline && !reached(await place())) await sleep(100);
  return settledPlace();
}

const atTop = (p: Place) => p.areaTop === 0 && p.innerScroll === 0;
/** Whether `p` is `pages` pages of mail further down than `from` (up for negative pages). */
const pagesOn = (from: Place, pages: number) => (p: Place) => Math.abs(p.read - from.read - pages * from.page) <= 2;

/** Whether the element `id` of the mail is wholly in the reader's view. */
async function inView(id: string): Promise<boolean> {
  const inner = await inFrame<{ top: number; bottom: number; viewport: number }>(
    app,
    "const box = document.getElementById(arguments[0]).getBoundingClientRect(); return { top: box.top, bottom: box.bottom, viewport: innerHeight };",
    0,
    id,
  );
  const page = await boxes();
  const inFrameBox = inner.top >= 0 && inner.bottom <= inner.viewport;
  return inFrameBox && page.frameTop + inner.top >= page.areaTop - 1 && page.frameTop + inner.bottom <= page.areaBottom + 1;
}

async function waitInView(id: string, timeoutMs = 10_000): Promise<boolean> {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (await inView(id)) return true;
    await sleep(100);
  }
  return false;
}

test("the reader's scroll keys read a mail taller than the cap to its last line and back to its top", { timeout: 240_000 }, () =>
  inThread(tallThread, async () => {
    assert.ok(await frameHeightAbove(app, MAX_FRAME_HEIGHT - 1, 30_000), "the frame grows to its cap");
    await app.waitUntil(`return document.querySelector('iframe[title="Email content"]').getAttribute('scrolling') === 'auto'`, "the frame scrolls");
    // The keys go to the page, not to the mail.
    await app.run("document.activeElement && document.activeElement.blur();");

    await keys(0, "End");
    assert.ok(await waitInView("last"), `End brings the last line into view (${JSON.stringify(await settledPlace())})`);
    await app.screenshot("tall-mail-end-key");
    await keys(0, "Home");
    const top = await placeWhen(atTop);
    assert.deepEqual([top.areaTop, top.innerScroll], [0, 0], "Home brings the area and the frame back to their tops");
    assert.ok(await inView("to-middle"), "the mail's first line is in view");

    // Ten Spaces as fast as X sends them, across the frame's bottom edge (the mail runs
    // 3,000-odd px past it): each one moves the mail by a page, none is lost.
    const start = await place();
    await app.run(`document.querySelector('.reader-messages').scrollTop = ${Math.round(start.pivot - 8.5 * start.page)};`);
    const before = await settledPlace();
    await keys(0, ...Array.from({ length: 10 }, () => "space"));
    const after = await placeWhen((p) => p.innerScroll > 0 && pagesOn(before, 10)(p));
    assert.ok(after.innerScroll > 0, `the keys scrolled the frame (${JSON.stringify(after)})`);
    assert.ok(Math.abs(after.read - before.read - 10 * before.page) <= 2, `ten pages on (${JSON.stringify({ before, after })})`);

    // Page Down, pressed on and on, reaches the last line; Shift+Space and Page Up come back.
    let shown = false;
    for (let round = 0; round < 20 && !shown; round++) {
      const from = await place();
      await keys(0, "Next", "Next", "Next", "Next", "Next");
      // All five keys taken: five pages on, or stopped at the end.
      await placeWhen((p) => p.atEnd || pagesOn(from, 5)(p));
      shown = await inView("last");
    }
    assert.ok(shown, `Page Down brings the last line into view (${JSON.stringify(await place())})`);
    const end = await settledPlace();
    await keys(0, "shift+space", "Prior");
    const back = await placeWhen(pagesOn(end, -2));
    assert.ok(Math.abs(end.read - back.read - 2 * end.page) <= 2, `two pages back (${JSON.stringify({ end, back })})`);

    // Typed with the mail focused, the keys come to the page through the frame and do the same.
    await clickInFrame(app, "#row3");
    await keys(0, "Home");
    assert.deepEqual(
      await placeWhen(atTop).then((p) => [p.areaTop, p.innerScroll]),
      [0, 0],
      "Home typed in the mail brings both back to the top",
    );
    await keys(0, "End");
    assert.ok(await waitInView("last"), "End typed in the mail brings the last line into view");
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
