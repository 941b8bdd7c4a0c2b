// Mailbox state the user can trust, in the real app against the stand-in:
// a token endpoint that cannot be reached keeps the user signed in and the
// list refreshes by itself once it is back; an abandoned sign-in never signs
// out the one that finished; a revoked grant ends the session with a clear
// screen and nothing of the old rows.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import type { FakeGoogle } from "../../devtools/fake-google/client";
import { App, clearStoredTokens, makeHome, startApp, storedTokens, type Home } from "./harness";
import { endJourney, startJourneyFake } from "./journeySetup";
import { closeThread, openThread, signIn } from "./readerSupport";

let fake: FakeGoogle;
let home: Home;

before(async () => {
  fake = await startJourneyFake();
  home = await makeHome();
  await clearStoredTokens();
  for (let i = 0; i < 5; i++) await fake.deliver({ from: `Sender ${i} <s${i}@example.org>`, subject: `Message ${i}`, text: "x" });
});

after(() => endJourney({ fake, home }));

const launch = (): Promise<App> => startApp({ home, env: fake.env() });
const rowIds = (app: App) =>
  app.run<string[]>("return [...document.querySelectorAll('.thread-row')].map((row) => row.dataset.threadId);");
const clickRefresh = (app: App) => app.run("document.querySelector('.list-header-refresh').click(); return null;");

test("offline for a while: signed in throughout, the record kept, the list refreshed by itself", { timeout: 240_000 }, async () => {
  const app = await launch();
  try {
    await signIn(app);
    const before = await rowIds(app);
    const record = await storedTokens();
    assert.notEqual(record, "");

    // Google's token endpoint cannot be reached and the access token has run out:
    // every Gmail call answers 401 and the forced refresh finds no network.
    await fake.addFault({ endpoint: "token", kind: "drop", count: 10_000 });
    await fake.expireTokens();
    const delivered = await fake.deliver({ from: "Ines Ortega <ines@example.org>", subject: "While you were away", text: "Hi" });
    await clickRefresh(app);
    await app.waitUntil(
      "return document.querySelector('.list-header-offline')?.textContent === 'Offline — retrying'",
      "the offline mark",
      30_000,
    );
    assert.deepEqual(await rowIds(app), before, "the rows stay on screen");
    assert.equal(await app.run<boolean>("return !!document.querySelector('.sign-in-button')"), false);
    assert.notEqual(await storedTokens(), "", "the keyring record survives");
    await app.screenshot("trust-offline");

    // The network is back: the retry comes by itself, without a key or a click.
    await fake.clearFaults();
    await app.waitUntil(
      `return document.querySelector('.thread-row')?.dataset.threadId === ${JSON.stringify(delivered.threadId)}`,
      "the list to refresh by itself",
      90_000,
    );
    assert.equal(await app.run<boolean>("return !!document.querySelector('.list-header-offline')"), false);
    assert.deepEqual((await rowIds(app)).slice(1), before);
    assert.notEqual(await storedTokens(), "");
  } finally {
    await app.stop();
  }
});

test("an abandoned sign-in never signs out the one that finished", { timeout: 240_000 }, async () => {
  await clearStoredTokens();
  const app = await launch();
  try {
    await app.waitForSelector(".sign-in-button", 30_000);
    await app.run(`
      window.__authComplete = [];
      document.addEventListener("tarnwell:event", (event) => {
        const record = JSON.parse(event.detail);
        if (record.event === "auth-complete") window.__authComplete.push(record.payload);
      });
      return null;`);
    // The first click's consent page is left open, as if the tab were closed.
    await fake.setConsent("page");
    await (await app.find(".sign-in-button")).click();
    const consentsShown = async () => (await fake.requests({ endpoint: "auth" })).length;
    const deadline = Date.now() + 30_000;
    while ((await consentsShown()) < 1 && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 200));
    // The second click finishes.
    await fake.setConsent("allow");
    await (await app.find(".sign-in-button")).click();
    await app.waitUntil("return document.querySelectorAll('.thread-row').length > 0", "the inbox", 60_000);
    // Whatever the first flow does now, the mailbox stays.
    await new Promise((resolve) => setTimeout(resolve, 3_000));
    assert.equal(await app.run<boolean>("return !!document.querySelector('.sign-in-button')"), false);
    assert.ok((await rowIds(app)).length > 0);
    assert.ok((await app.run<boolean[]>("return window.__authComplete")).includes(true));
    assert.notEqual(await storedTokens(), "");
  } finally {
    await app.stop();
  }
});

test("new mail while scrolled down: the rows in view stay put, the selection stays on its thread", {
  timeout: 240_000,
}, async () => {
  for (let i = 0; i < 40; i++) await fake.deliver({ from: `Filler ${i} <filler${i}@example.org>`, subject: `Filler ${i}`, text: "x" });
  const app = await launch();
  try {
    await signIn(app);
    await app.waitUntil("return document.querySelectorAll('.thread-row').length >= 40", "forty rows", 30_000);
    // Select the fifth row, then scroll so the tenth row is the first one in view.
    for (let i = 0; i < 4; i++) await app.press("j");
    const view = () =>
      app.run<{ first: string; offset: number; selected: string }>(`
        const list = document.querySelector('.thread-list');
        const top = list.getBoundingClientRect().top;
        const first = [...list.querySelectorAll('.thread-row')].find((row) => row.getBoundingClientRect().bottom > top);
        return { first: first.dataset.threadId, offset: Math.round(first.getBoundingClientRect().top - top),
                 selected: document.querySelector('.thread-row.selected').dataset.threadId };`);
    await app.run(`
      const list = document.querySelector('.thread-list');
      list.scrollTop = list.querySelectorAll('.thread-row')[9].offsetTop - list.firstElementChild.offsetTop + 7;
      return null;`);
    await new Promise((resolve) => setTimeout(resolve, 300));
    const before = await view();
    const delivered = await fake.deliver({ from: "Late <late@example.org>", subject: "Just in", text: "hi" });
    await clickRefresh(app);
    await app.waitUntil(
      `return document.querySelector('.thread-row')?.dataset.threadId === ${JSON.stringify(delivered.threadId)}`,
      "the new row at the top",
      30_000,
    );
    assert.deepEqual(await view(), before);
  } finally {
    await app.stop();
  }
});

test("new mail while scrolled far down a long list: the rows above stand as a gap, the rows in view stay put", {
  timeout: 300_000,
}, async () => {
  for (let i = 0; i < 250; i++) await fake.deliver({ from: `Bulk ${i} <bulk${i}@example.org>`, subject: `Bulk ${i}`, text: "x" });
  const app = await launch();
  try {
    await signIn(app);
    const listed = () => app.run<number>("return Number(document.querySelector('.thread-row')?.getAttribute('aria-setsize') ?? 0)");
    await app.waitUntil(
      "const list = document.querySelector('.thread-list'); list.scrollTop = list.scrollHeight;" +
        "return Number(document.querySelector('.thread-row')?.getAttribute('aria-setsize') ?? 0) >= 290",
      "every row listed",
      60_000,
    );
    // Row 201 at the top of the view, opened and closed again so that it is the selected one.
    await app.run(`
      const list = document.querySelector('.thread-list');
      list.scrollTop = 200 * document.querySelector('.thread-row').getBoundingClientRect().height + 7;
      return null;`);
    await app.waitUntil("return !!document.querySelector('.thread-row[aria-posinset=\"201\"]')", "row 201 drawn");
    const chosen = await app.run<string>("return document.querySelector('.thread-row[aria-posinset=\"201\"]').dataset.threadId");
    await openThread(app, chosen);
    await closeThread(app);
    await new Promise((resolve) => setTimeout(resolve, 300));
    const view = () =>
      app.run<{ first: string; offset: number; selected: string; firstDrawn: boolean }>(`
        const list = document.querySelector('.thread-list');
        const top = list.getBoundingClientRect().top;
        const first = [...list.querySelectorAll('.thread-row')].find((row) => row.getBoundingClientRect().bottom > top);
        return { first: first.dataset.threadId, offset: Math.round(first.getBoundingClientRect().top - top),
                 selected: document.querySelector('.thread-row.selected').dataset.threadId,
                 firstDrawn: !!list.querySelector('.thread-row[aria-posinset="1"]') };`);
    const before = await view();
    assert.equal(before.selected, chosen);
    assert.equal(before.firstDrawn, false, "the first rows are drawn while far from the view");
    assert.ok(await app.run<boolean>("return !!document.querySelector('.thread-gap')"), "no gap stands for the rows above");
    const count = await listed();
    await fake.deliver({ from: "Later <later@example.org>", subject: "Arrived above", text: "hi" });
    // The quiet refresh of the range loaded (the window coming back into focus runs one).
    await app.run("window.dispatchEvent(new Event('focus')); return null;");
    await app.waitUntil(`return Number(document.querySelector('.thread-row')?.getAttribute('aria-setsize')) === ${count + 1}`, "the new row listed", 30_000);
    assert.deepEqual(await view(), before);
  } finally {
    await app.stop();
  }
});

test("a revoked grant ends the session: a clear screen, no old rows, no record", { timeout: 240_000 }, async () => {
  const app = await launch();
  try {
    await signIn(app);
    await fake.revokeTokens();
    await clickRefresh(app);
    await app.waitUntil(
      "return document.querySelector('.sign-in-text')?.textContent === 'Session expired — sign in again'",
      "the session-expired screen",
      30_000,
    );
    assert.equal(await app.run<number>("return document.querySelectorAll('.thread-row').length"), 0);
    assert.equal(await app.run<boolean>("return !!document.querySelector('.sign-in-button')"), true);
    assert.equal(await storedTokens(), "");
    await app.screenshot("trust-session-expired");
  } finally {
    await app.stop();
  }
});
