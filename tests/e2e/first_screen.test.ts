// A restart with stored rows: the document's first script draws the stored first screen
// before the page's script is there, the page takes it over, and keys typed at once (sent
// as soon as the window shows anything) act on it as on any list.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import type { FakeGoogle } from "../../devtools/fake-google/client";
import { startApp, type App, type Home } from "./harness";
import { endJourney, startSignedOutDemo } from "./journeySetup";

let fake: FakeGoogle;
let home: Home;

before(async () => {
  ({ fake, home } = await startSignedOutDemo());
});

// Still signed in at the end: the token record goes, so that the next file starts signed out.
after(() => endJourney({ fake, home, clearTokens: true }));

const rowIds = (app: App) =>
  app.run<string[]>("return [...document.querySelectorAll('.thread-row')].map((row) => row.dataset.threadId);");
const selectedId = (app: App) => app.run<string | undefined>("return document.querySelector('.thread-row.selected')?.dataset.threadId;");
const storedIds = (app: App) =>
  app.run<string[]>("return JSON.parse(localStorage.getItem('inbox-first-screen')).rows.map((row) => row[0]);");

test("a restart draws the stored first screen at once, and keys typed at once act on it", { timeout: 240_000 }, async () => {
  let app = await startApp({ home, env: fake.env() });
  let stored: string[];
  try {
    await app.waitForSelector(".sign-in-button");
    await (await app.find(".sign-in-button")).click();
    await app.waitUntil("return document.querySelectorAll('.thread-row').length > 0", "inbox rows", 30_000);
    // The screen is kept once the page has drawn the stored rows in the start state.
    await app.waitUntil("return localStorage.getItem('inbox-first-screen-markup') !== null", "the kept first screen", 10_000);
    stored = await storedIds(app);
    assert.ok(stored.length > 5, `only ${stored.length} stored rows`);
  } finally {
    await app.stop();
  }

  const since = (await fake.requests()).at(-1)?.seq ?? 0;
  // Ready as soon as the root holds anything: the drawn screen, before the page's script.
  app = await startApp({ home, env: fake.env() });
  try {
    await app.press("j", "j", "e");
    const drawn = await app.run<number>("return performance.getEntriesByName('stored first screen drawn').length;");
    assert.equal(drawn, 1, "the stored first screen was drawn by the document's first script");
    await app.waitUntil(`return !document.querySelector('.thread-row[data-thread-id="${stored[2]}"]')`, "the archived row to leave", 10_000);
    const ids = await rowIds(app);
    assert.deepEqual(ids.slice(0, 4), [stored[0], stored[1], stored[3], stored[4]]);
    assert.equal(await selectedId(app), stored[3]);
    const deadline = Date.now() + 15_000;
    for (;;) {
      const modifies = await fake.requests({ endpoint: "gmail.threads.modify", since });
      if (modifies.some((request) => request.path.includes(stored[2]!) && request.body.includes("INBOX"))) break;
      if (Date.now() > deadline) assert.fail("the fake saw no archive of the third row");
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    // The page took over: keys go on working, and the list is the page's own.
    await app.press("k");
    assert.equal(await selectedId(app), stored[1]);
    assert.equal(await app.run<string>("return document.activeElement?.className;"), "thread-list");
    await app.screenshot("first-screen-after-restart");
  } finally {
    await app.stop();
  }
});
