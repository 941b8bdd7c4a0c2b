// At a scale factor of 2 (GDK_SCALE=2) the page is drawn with twice the pixels and laid
// out as at 1: the same sizes in CSS pixels, the list and a mail frame included.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import type { FakeGoogle } from "../../devtools/fake-google/client";
import { App, clearStoredTokens, makeHome, startApp, type Home } from "./harness";
import { endJourney, startJourneyFake } from "./journeySetup";
import { closeThread, openThread, signIn } from "./readerSupport";

let fake: FakeGoogle;
let home: Home;

before(async () => {
  fake = await startJourneyFake({ demo: true, imap: false });
  await clearStoredTokens();
  home = await makeHome();
});

after(() => endJourney({ fake, home }));

interface Layout {
  ratio: number;
  width: number;
  rows: number[];
  sidebar: number;
  frame: number[];
}

/** Opens the first thread among the top rows whose message is HTML, shown in a mail frame. */
async function openHtmlThread(app: App): Promise<void> {
  const ids = await app.run<string[]>("return [...document.querySelectorAll('.thread-row')].slice(0, 10).map((row) => row.dataset.threadId)");
  for (const id of ids) {
    await openThread(app, id);
    const framed = await app
      .waitUntil("return document.querySelector('.thread-reader iframe')?.getBoundingClientRect().height > 50", "a mail frame", 5_000)
      .then(() => true, () => false);
    if (framed) return;
    await closeThread(app);
  }
  assert.fail("no HTML thread among the first rows");
}

async function layoutAt(scale: string, shot: string): Promise<Layout> {
  const app: App = await startApp({ home, env: { ...fake.env(), TARNWELL_IMAP_HOST: "127.0.0.1:1", GDK_SCALE: scale } });
  try {
    await signIn(app);
    const list = await app.run<Omit<Layout, "frame">>(`
      const rows = [...document.querySelectorAll(".thread-row")].slice(0, 5).map((row) => row.getBoundingClientRect().height);
      return { ratio: devicePixelRatio, width: document.documentElement.clientWidth, rows,
        sidebar: document.querySelector(".sidebar").getBoundingClientRect().width };`);
    await openHtmlThread(app);
    const frame = await app.run<number[]>(`
      const frame = document.querySelector("iframe");
      const box = frame.getBoundingClientRect();
      return [Math.round(box.width), Math.round(box.height)];`);
    await app.screenshot(shot);
    return { ...list, frame };
  } finally {
    await app.stop();
  }
}

test("GDK_SCALE=2 doubles the pixels and keeps the layout of scale 1", async () => {
  const one = await layoutAt("1", "hidpi-scale-1");
  const two = await layoutAt("2", "hidpi-scale-2");
  assert.equal(one.ratio, 1);
  assert.equal(two.ratio, 2);
  assert.deepEqual({ ...two, ratio: 1 }, one);
});
