// Triage from the keyboard in the real app against the demo back end: picking
// threads, bulk archive and its undo, unread/read, spam, labels (a new one made
// from the picker), move to, select all/none, the shortcut reference and the
// go-to sequences. Every change is checked in the stand-in's request log.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import type { FakeGoogle, LoggedRequest } from "../../devtools/fake-google/client";
import { App, Key, startApp, type Home } from "./harness";
import { endJourney, startSignedOutDemo } from "./journeySetup";
import { signIn } from "./readerSupport";

let fake: FakeGoogle;
let home: Home;

before(async () => {
  ({ fake, home } = await startSignedOutDemo());
});

after(() => endJourney({ fake, home }));

const rowIds = (app: App) =>
  app.run<string[]>("return [...document.querySelectorAll('.thread-row')].map((row) => row.dataset.threadId);");
const checkedIds = (app: App) =>
  app.run<string[]>("return [...document.querySelectorAll('.thread-row.checked')].map((row) => row.dataset.threadId);");
const rowUnread = (app: App, id: string) =>
  app.run<boolean>(`return !!document.querySelector('.thread-row[data-thread-id="${id}"] .thread-row-sender.unread');`);

async function lastSeq(): Promise<number> {
  return (await fake.requests()).at(-1)?.seq ?? 0;
}

/** The modify requests since `since`, as "<thread id> +ADDED -REMOVED", once `count` have arrived. */
async function modifies(since: number, count: number): Promise<string[]> {
  const deadline = Date.now() + 15_000;
  for (;;) {
    const seen = (await fake.requests({ since })).filter((request) =>
      ["gmail.threads.modify", "gmail.threads.trash", "gmail.threads.untrash"].includes(request.endpoint),
    );
    if (seen.length >= count) return seen.map(describe).sort();
    if (Date.now() > deadline) assert.fail(`expected ${count} label changes, saw ${seen.map(describe).join("; ")}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

function describe(request: LoggedRequest): string {
  const id = /threads\/([^/]+)\//.exec(request.path)?.[1] ?? "?";
  if (request.endpoint !== "gmail.threads.modify") return `${id} ${request.endpoint.replace("gmail.threads.", "")}`;
  const body = JSON.parse(request.body || "{}") as { addLabelIds?: string[]; removeLabelIds?: string[] };
  const add = (body.addLabelIds ?? []).map((label) => `+${label}`);
  const remove = (body.removeLabelIds ?? []).map((label) => `-${label}`);
  return [id, ...add, ...remove].join(" ");
}

async function waitForToast(app: App, text: string): Promise<void> {
  try {
    await app.waitUntil(`return document.querySelector('.toast-text')?.textContent === ${JSON.stringify(text)}`, `toast "${text}"`);
  } catch (failure) {
    const seen = await app.run<string>(
      "return JSON.stringify({ toast: document.querySelector('.toast-text')?.textContent, active: document.activeElement?.outerHTML?.slice(0, 120), notice: document.querySelector('.list-notice')?.textContent })",
    );
    throw new Error(`${String(failure)}; the page shows ${seen}`);
  }
}

test("triage with the keyboard: select, bulk archive, undo, unread, spam, labels, move, select all, shortcuts, go to", { timeout: 300_000 }, async () => {
  const app = await startApp({ home, env: fake.env() });
  try {
    await signIn(app);
    await app.run("document.activeElement?.blur?.()");
    const start = await rowIds(app);
    const [first, second, third] = start as [string, string, string];

    // x, j, x picks two threads; e archives both in one go, and z brings them back in place.
    let since = await lastSeq();
    await app.press("x", "j", "x");
    assert.deepEqual(await checkedIds(app), [first, second]);
    await app.press("e");
    await waitForToast(app, "2 conversations archived");
    assert.deepEqual(await modifies(since, 2), [`${first} -INBOX`, `${second} -INBOX`].sort());
    assert.ok(!(await rowIds(app)).slice(0, 5).includes(first));
    since = await lastSeq();
    await app.press("z");
    await waitForToast(app, "Undone for 2 conversations");
    assert.deepEqual(await modifies(since, 2), [`${first} +INBOX`, `${second} +INBOX`].sort());
    assert.deepEqual((await rowIds(app)).slice(0, 3), [first, second, third]);
    await app.screenshot("triage-undo");

    // Shift+U marks the thread under the cursor unread, Shift+I read again.
    await app.press(Key.HOME);
    await app.run("document.activeElement?.blur?.()");
    const cursorRow = await app.run<string>("return document.querySelector('.thread-row.selected')?.dataset.threadId ?? '';");
    since = await lastSeq();
    await app.press("U");
    await waitForToast(app, "Marked as unread");
    assert.ok(await rowUnread(app, cursorRow));
    await app.press("I");
    await waitForToast(app, "Marked as read");
    assert.deepEqual(await modifies(since, 2), [`${cursorRow} +UNREAD`, `${cursorRow} -UNREAD`].sort());

    // ! reports spam: out of the Inbox; z undoes it.
    since = await lastSeq();
    await app.press("!");
    await waitForToast(app, "Reported as spam");
    assert.deepEqual(await modifies(since, 1), [`${cursorRow} +SPAM -INBOX`]);
    assert.ok(!(await rowIds(app)).includes(cursorRow));
    await app.press("z");
    await waitForToast(app, "Undone");
    await app.waitUntil(`return !!document.querySelector('.thread-row[data-thread-id="${cursorRow}"]')`, "the row back");

    // l opens the picker; a name no label has is offered as a new label, made and applied.
    since = await lastSeq();
    await app.press("l");
    await app.waitForSelector("[data-testid=label-picker] input");
    await app.press("Trips 2027");
    await app.waitForText('Create label "Trips 2027"');
    await app.press(Key.ENTER);
    await waitForToast(app, "Added to Trips 2027");
    const created = (await fake.requests({ since, endpoint: "gmail.labels.create" }))[0];
    assert.ok(created, "labels.create was sent");
    const labelId = await createdLabelId("Trips 2027");
    assert.deepEqual(await modifies(since, 1), [`${cursorRow} +${labelId}`]);
    await app.waitForText("Trips 2027"); // the sidebar lists the new label

    // v moves the thread to the label: out of the Inbox.
    since = await lastSeq();
    await app.press("v");
    await app.waitForSelector("[data-testid=label-picker] input");
    await app.press("trips");
    await app.press(Key.ENTER);
    await waitForToast(app, "Moved to Trips 2027");
    assert.deepEqual(await modifies(since, 1), [`${cursorRow} +${labelId} -INBOX`]);

    // * a picks every loaded row, * n none.
    // A refresh may bring in a row meanwhile: every row listed when the keys were typed is picked.
    const listed = await rowIds(app);
    await app.press("*", "a");
    const picked = new Set(await checkedIds(app));
    const stillListed = new Set(await rowIds(app));
    assert.deepEqual(listed.filter((id) => stillListed.has(id) && !picked.has(id)), []);
    await app.press("*", "n");
    assert.deepEqual(await checkedIds(app), []);

    // ? shows the shortcut reference; Escape closes it.
    await app.press("?");
    await app.waitForSelector("[data-testid=shortcut-overlay]");
    assert.match(await app.text("[data-testid=shortcut-overlay]"), /Undo/);
    await app.screenshot("triage-shortcuts");
    await app.press(Key.ESCAPE);
    await app.waitUntil("return !document.querySelector('[data-testid=shortcut-overlay]')", "the overlay closed");

    // g s goes to Starred, g i back to the Inbox.
    await app.run("document.activeElement?.blur?.()");
    await app.press("g", "s");
    await app.waitUntil("return document.querySelector('.list-header-title')?.textContent === 'Starred'", "Starred").catch(async (failure) => {
      throw new Error(`${String(failure)}: header ${await app.text(".list-header-title")}, active ${await app.run("return document.activeElement?.className")}`);
    });
    await app.press("g", "i");
    await app.waitUntil("return document.querySelector('.list-header-title')?.textContent === 'Inbox'", "Inbox");
  } finally {
    await app.stop();
  }
});

/** The id the stand-in gave the label of that name. */
async function createdLabelId(name: string): Promise<string> {
  const token = (await fake.issueTokens()).access_token;
  const answer = await fetch(`${fake.gmailBase}/gmail/v1/users/me/labels`, { headers: { Authorization: `Bearer ${token}` } });
  const { labels } = (await answer.json()) as { labels: { id: string; name: string }[] };
  const label = labels.find((one) => one.name === name);
  assert.ok(label, `the stand-in has no label ${name}`);
  return label.id;
}
