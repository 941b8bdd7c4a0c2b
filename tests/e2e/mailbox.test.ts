// The signed-in journey in the real app against the demo back end: sign-in through the
// test browser, triage from the keyboard, a label switch, new mail over IMAP IDLE, a stored
// theme that survives a restart, and sign-out.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import type { FakeGoogle } from "../../devtools/fake-google/client";
import { App, Key, startApp, storedTokens, type Home } from "./harness";
import { endJourney, startSignedOutDemo } from "./journeySetup";


let fake: FakeGoogle;
let home: Home;

before(async () => {
  ({ fake, home } = await startSignedOutDemo());
});

after(() => endJourney({ fake, home }));

async function launch(): Promise<App> {
  return startApp({ home, env: fake.env() });
}

const rowIds = (app: App) =>
  app.run<string[]>("return [...document.querySelectorAll('.thread-row')].map((row) => row.dataset.threadId);");
const selectedIndex = (app: App) =>
  app.run<number>("return [...document.querySelectorAll('.thread-row')].findIndex((row) => row.classList.contains('selected'));");
const rootVariable = (app: App, name: string) =>
  app.run<string>("return getComputedStyle(document.documentElement).getPropertyValue(arguments[0]).trim();", name);

async function waitForRows(app: App): Promise<void> {
  await app.waitUntil("return document.querySelectorAll('.thread-row').length > 0", "inbox rows", 30_000);
}


// The row at `index` is gone and the others kept their order. A quiet refresh may already have
// appended the thread that moved up into the first page.
function assertRemoved(before: string[], after: string[], index: number): void {
  assert.deepEqual(after.slice(0, before.length - 1), [...before.slice(0, index), ...before.slice(index + 1)]);
  assert.ok(!after.includes(before[index]!), "the removed row is back");
}

async function waitUntilTrue(probe: () => boolean, what: string, timeoutMs = 20_000, detail = () => ""): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!probe()) {
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}\n${detail()}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function waitForRequest(endpoint: string, since: number, match: (body: string, path: string) => boolean) {
  const deadline = Date.now() + 15_000;
  for (;;) {
    const seen = await fake.requests({ endpoint, since });
    const hit = seen.find((request) => match(request.body, request.path));
    if (hit) return hit;
    if (Date.now() > deadline) assert.fail(`the fake saw no matching ${endpoint} request`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

test("signed out, sign in, triage, switch label, new mail, theme across restart, sign out", { timeout: 300_000 }, async () => {
  let app = await launch();
  try {
    // Signed out: the sign-in screen.
    await app.waitForSelector(".sign-in-button");
    assert.equal(await app.text(".sign-in-title"), "Tarnwell");
    await app.screenshot("mailbox-sign-in");
    assert.equal(await storedTokens(), "");

    // Sign in through the test browser; the inbox rows come from the fake.
    await (await app.find(".sign-in-button")).click();
    await waitForRows(app);
    assert.equal(await app.text(".list-header-title"), "Inbox");
    const inboxThreads = new Set((await fake.inbox()).map((entry) => entry.threadId));
    const ids = await rowIds(app);
    assert.ok(ids.length > 5, `only ${ids.length} rows`);
    for (const id of ids) assert.ok(inboxThreads.has(id), `row ${id} is not an inbox thread of the fake`);
    assert.notEqual(await storedTokens(), "");
    await app.screenshot("mailbox-inbox-dark");
    assert.equal(await rootVariable(app, "--bg"), "#13120a");

    // j and k move the selection.
    assert.equal(await selectedIndex(app), 0);
    await app.press("j", "j", "j");
    assert.equal(await selectedIndex(app), 3);
    await app.press("k");
    assert.equal(await selectedIndex(app), 2);

    // e archives: the row goes at once, the selection stays on the same position, the fake sees the modify.
    let since = (await fake.requests()).at(-1)?.seq ?? 0;
    let before = await rowIds(app);
    await app.press("e");
    let afterIds = await rowIds(app);
    assertRemoved(before, afterIds, 2);
    assert.equal(await selectedIndex(app), 2);
    const archived = await waitForRequest("gmail.threads.modify", since, (body, path) => path.includes(before[2]!) && body.includes("INBOX"));
    assert.match(archived.body, /removeLabelIds/);

    // # trashes the selected row.
    since = (await fake.requests()).at(-1)?.seq ?? 0;
    before = afterIds;
    await app.press("#");
    afterIds = await rowIds(app);
    assertRemoved(before, afterIds, 2);
    assert.equal(await selectedIndex(app), 2);
    await waitForRequest("gmail.threads.trash", since, (_body, path) => path.includes(before[2]!));

    // s stars the selected row. The quiet refresh that follows a trash by a second is let
    // through first: a list fetched before the star request lands shows the old flag again.
    await waitForRequest("gmail.threads.list", since, () => true);
    await new Promise((resolve) => setTimeout(resolve, 1_000));
    since = (await fake.requests()).at(-1)?.seq ?? 0;
    const starredId = afterIds[2]!;
    const wasStarred = await app.run<boolean>(
      "return !!document.querySelector(`.thread-row[data-thread-id='${arguments[0]}'] .thread-row-star`);",
      starredId,
    );
    await app.press("s");
    assert.equal(
      await app.run<boolean>("return !!document.querySelector(`.thread-row[data-thread-id='${arguments[0]}'] .thread-row-star`);", starredId),
      !wasStarred,
    );
    await waitForRequest("gmail.threads.modify", since, (body, path) => path.includes(starredId) && body.includes("STARRED"));

    // A sidebar label shows that label.
    since = (await fake.requests()).at(-1)?.seq ?? 0;
    await app.run("[...document.querySelectorAll('.sidebar-row')].find((row) => row.querySelector('.sidebar-row-text')?.textContent === 'Receipts').click();");
    await app.waitUntil("return document.querySelector('.list-header-title')?.textContent === 'Receipts'", "the Receipts title");
    await waitForRows(app);
    const labels = await fake.labels();
    const receipts = labels.find((label) => label.name === "Receipts")!;
    await waitForRequest("gmail.threads.list", since, () => true);
    const listed = await fake.requests({ endpoint: "gmail.threads.list", since });
    assert.ok(
      listed.some((request) => new URLSearchParams(request.query).getAll("labelIds").includes(receipts.id)),
      "no list request for the label",
    );
    assert.equal((await app.text(".sidebar-row.active .sidebar-row-text")).trim(), "Receipts");

    // Back to the inbox; a new message appears at the top, where the server lists it, and
    // the other rows keep their order.
    await app.run("[...document.querySelectorAll('.sidebar-row')].find((row) => row.querySelector('.sidebar-row-text')?.textContent === 'Inbox').click();");
    await app.waitUntil("return document.querySelector('.list-header-title')?.textContent === 'Inbox'", "the Inbox title");
    await waitForRows(app);
    // The watcher reaches IDLE before the delivery, so the change comes over IMAP.
    const watcherLog = () => app.output.stdout + app.output.stderr;
    await waitUntilTrue(
      () => watcherLog().includes("[imap-idle] connected, entering IDLE"),
      "the watcher to idle",
      20_000,
      () => watcherLog().slice(-2_000),
    );
    await new Promise((resolve) => setTimeout(resolve, 1_000));
    const shown = await rowIds(app);
    const delivered = await fake.deliver({ from: "Nadia Ferreira <nadia@example.org>", subject: "Fresh off the press", text: "Hello!" });
    await app.waitUntil(
      `return !!document.querySelector('.thread-row[data-thread-id="${delivered.threadId}"]');`,
      "the delivered thread's row",
      30_000,
    );
    assert.match(watcherLog(), /\[imap-idle\] IDLE woke up/);
    const withNew = await rowIds(app);
    assert.equal(withNew[0], delivered.threadId);
    // No row went away: one pushed past the page's end stays after it.
    assert.deepEqual(withNew.slice(1), shown);

    // Ctrl+K opens the palette; its "Toggle theme" goes through the settings store, which
    // repaints at once and stores the theme.
    // Held down and released by hand: a WebDriver key chord does not hold Ctrl for the "k".
    await app.driver.actions({ async: true }).keyDown(Key.CONTROL).sendKeys("k").keyUp(Key.CONTROL).perform();
    await app.waitForSelector("[data-testid=command-palette] input");
    await app.press("Toggle theme");
    await app.press(Key.ENTER);
    await app.waitUntil("return !document.querySelector(\"[data-testid=command-palette] input\")", "the palette to close");
    assert.equal(await rootVariable(app, "--bg"), "#f7f7f4");
    const stored = await app.run<string>("return localStorage.getItem('inbox-settings');");
    assert.deepEqual(JSON.parse(stored), { theme: "light", messageOrder: "newest" });
  } finally {
    await app.stop();
  }

  // The stored theme is in force after a restart.
  const beforeRestart = (await fake.requests()).at(-1)?.seq ?? 0;
  app = await launch();
  try {
    await waitForRows(app);
    // Signed in: the start-up configuration says so (once the host read its store), and
    // the first page came from the host's own request, not the page's.
    const config = await app.run<{ signedIn?: unknown }>("return window.__TARNWELL_CONFIG__");
    assert.notEqual(config.signedIn, false);
    const lists = await fake.requests({ endpoint: "gmail.threads.list", since: beforeRestart });
    assert.equal(lists[0]?.headers["user-agent"], "Tarnwell");
    // The Inbox's first screen of the run before is kept across the restart.
    assert.ok(await app.run<boolean>("return localStorage.getItem('inbox-first-screen') !== null"), "the stored first screen");
    assert.equal(await rootVariable(app, "--bg"), "#f7f7f4");
    assert.equal(await rootVariable(app, "--accent"), "#2563eb");
    await app.screenshot("mailbox-inbox-light");

    // Sign out: the sign-in screen returns and the keyring entry is gone.
    await (await app.find(".list-header-sign-out")).click();
    await app.waitForSelector(".sign-in-button");
    assert.equal(await storedTokens(), "");
  } finally {
    await app.stop();
  }
});
