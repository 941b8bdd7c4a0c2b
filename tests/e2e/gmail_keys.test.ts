// Gmail's keys that Tarnwell took over, typed through real X key events (XTest)
// all at once, in the real app against the demo back end: importance, the
// selections by kind, y, the moves inside a thread (j k n p u, { } [ ]), star
// and trash in a thread, g l, the palette on ".", Ctrl+S in the compose form
// and Tab then Enter in the reply box, and the shortcut reference listing them.
// Every change is checked in the stand-in's request log.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import type { FakeGoogle, LoggedRequest } from "../../devtools/fake-google/client";
import { App, startApp, type Home } from "./harness";
import { endJourney, startSignedOutDemo } from "./journeySetup";
import { chooseUndoSend, signIn } from "./readerSupport";

const execFileAsync = promisify(execFile);
const x11 = path.join(path.dirname(fileURLToPath(import.meta.url)), "x11.py");

let fake: FakeGoogle;
let home: Home;

before(async () => {
  ({ fake, home } = await startSignedOutDemo());
});

after(() => endJourney({ fake, home }));

const KEYSYMS: Record<string, string> = { "@": "at", ".": "period", " ": "space" };
const text = (value: string) => [...value].map((char) => KEYSYMS[char] ?? char);

/** Types the keys with no pause between them, as fast as X takes them. */
async function type(...keys: (string | string[])[]): Promise<void> {
  await execFileAsync("python3", [x11, "type", "Tarnwell", "0", ...keys.flat()]);
}

const lastSeq = async () => (await fake.requests()).at(-1)?.seq ?? 0;

/**
 * The label changes since `since`, in order, as "<thread id> +ADDED -REMOVED", once `count` have
 * arrived; of one thread when given. The read marks of opening a thread are left out.
 */
async function changes(since: number, count: number, threadId?: string): Promise<string[]> {
  const deadline = Date.now() + 15_000;
  for (;;) {
    const seen = (await fake.requests({ since })).filter(
      (request) =>
        ["gmail.threads.modify", "gmail.threads.trash", "gmail.threads.untrash"].includes(request.endpoint) &&
        (threadId === undefined || request.path.includes(`/threads/${threadId}/`)) &&
        !describeChange(request).endsWith(" -UNREAD"),
    );
    if (seen.length >= count) return seen.map(describeChange);
    if (Date.now() > deadline) assert.fail(`expected ${count} label changes, saw ${seen.map(describeChange).join("; ")}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

function describeChange(request: LoggedRequest): string {
  const id = /threads\/([^/]+)\//.exec(request.path)?.[1] ?? "?";
  if (request.endpoint !== "gmail.threads.modify") return `${id} ${request.endpoint.replace("gmail.threads.", "")}`;
  const body = JSON.parse(request.body || "{}") as { addLabelIds?: string[]; removeLabelIds?: string[] };
  return [id, ...(body.addLabelIds ?? []).map((label) => `+${label}`), ...(body.removeLabelIds ?? []).map((label) => `-${label}`)].join(" ");
}

const rowIds = (app: App) => app.run<string[]>("return [...document.querySelectorAll('.thread-row')].map((row) => row.dataset.threadId);");
const selectedId = (app: App) => app.run<string>("return document.querySelector('.thread-row.selected')?.dataset.threadId ?? '';");
const openId = (app: App) => app.run<string>("return document.querySelector('.thread-reader')?.dataset.threadId ?? '';");

async function waitForOpen(app: App, threadId: string, what: string): Promise<void> {
  await app.waitUntil(`return document.querySelector('.thread-reader')?.dataset.threadId === ${JSON.stringify(threadId)}`, what, 15_000);
}

async function waitForToast(app: App, toast: string): Promise<void> {
  await app.waitUntil(`return document.querySelector('.toast-text')?.textContent === ${JSON.stringify(toast)}`, `toast "${toast}"`);
}

async function backToList(app: App): Promise<void> {
  await app.waitUntil("return !!document.querySelector('.thread-row') && !document.querySelector('.thread-reader, .compose-form')", "the list", 15_000);
}

async function eventually<T>(read: () => Promise<T>, done: (value: T) => boolean, what: string, timeoutMs: number): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await read();
    if (done(value)) return value;
    if (Date.now() > deadline) throw new Error(what);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** The text of a message sent through messages.send or drafts.send. */
function sentText(request: LoggedRequest): string {
  const body = JSON.parse(request.body) as { raw?: string; message?: { raw: string } };
  const raw = body.message?.raw ?? body.raw ?? "";
  return Buffer.from(raw.replaceAll("-", "+").replaceAll("_", "/"), "base64").toString("utf8");
}

const LONG_THREAD = "Ferry timetable, three parts";

test("Gmail's keys typed at full speed: importance, selections, y, moves in a thread, g l, ., Ctrl+S, Tab Enter", { timeout: 300_000 }, async () => {
  // A thread of three long messages, newest in the Inbox, for n and p.
  const paragraph = "The ferry leaves the north pier at the hour and the south pier at the half hour.\n\n".repeat(40);
  const first = await fake.deliver({ from: "Ines Barros <ines@example.org>", subject: LONG_THREAD, text: `Part one.\n\n${paragraph}` });
  for (const part of ["two", "three"]) {
    await fake.deliver({ from: "Ines Barros <ines@example.org>", subject: `Re: ${LONG_THREAD}`, text: `Part ${part}.\n\n${paragraph}`, threadId: first.threadId });
  }
  const app = await startApp({ home, env: fake.env() });
  try {
    await signIn(app);
    await chooseUndoSend(app, "Off");
    await backToList(app);
    await app.run("document.activeElement?.blur?.()");

    // + and - typed at once, the second while the first one's toast shows: marked important, then not.
    const cursor = await selectedId(app);
    let since = await lastSeq();
    await type("plus", "minus");
    assert.deepEqual(await changes(since, 2), [`${cursor} +IMPORTANT`, `${cursor} -IMPORTANT`]);
    await waitForToast(app, "Marked as not important");

    // * u picks the unread rows, and only them; * n none.
    await type("asterisk", "u");
    const unread = await app.run<string[]>(
      "return [...document.querySelectorAll('.thread-row')].filter((row) => row.querySelector('.thread-row-sender.unread')).map((row) => row.dataset.threadId);",
    );
    assert.ok(unread.length > 0, "the demo inbox has unread threads");
    await app.waitUntil(`return document.querySelectorAll('.thread-row.checked').length === ${unread.length}`, "the unread rows picked");
    await type("asterisk", "n");
    await app.waitUntil("return document.querySelectorAll('.thread-row.checked').length === 0", "no row picked");

    // y in the Inbox takes the thread out of it; z brings it back.
    since = await lastSeq();
    await type("y");
    assert.deepEqual(await changes(since, 1), [`${cursor} -INBOX`]);
    await type("z");
    assert.deepEqual((await changes(since, 2))[1], `${cursor} +INBOX`);
    await app.waitUntil(`return document.querySelector('.thread-row.selected')?.dataset.threadId === ${JSON.stringify(cursor)}`, "the row back, selected");

    // Enter and j typed at once, during the thread's opening: the reader goes on to the older conversation; k back.
    const rows = await rowIds(app);
    const at = rows.indexOf(cursor);
    await type("Return", "j", "j", "k");
    await waitForOpen(app, rows[at + 1]!, "the older conversation after Enter j j k");
    await type("u");
    await backToList(app);
    assert.equal(await selectedId(app), rows[at + 1]);

    // n and p step through the messages of the long thread.
    await app.run(`[...document.querySelectorAll('.thread-row')].find((row) => row.textContent.includes(${JSON.stringify(LONG_THREAD)})).click();`);
    await app.waitUntil("return document.querySelectorAll('.thread-reader .message-view').length === 3", "three messages", 15_000);
    const area = "document.querySelector('.reader-messages')";
    const messageTop = (index: number) =>
      `${area}.querySelectorAll('.message-view')[${index}].getBoundingClientRect().top - ${area}.getBoundingClientRect().top - ${area}.clientTop`;
    await type("n");
    await app.waitUntil(`return Math.abs(${messageTop(1)}) < 2`, "the second message at the top after n").catch(async (failure) => {
      const seen = await app.run<string>(
        `const a = ${area}; return JSON.stringify({ top: a.scrollTop, height: a.clientHeight, scroll: a.scrollHeight })`,
      );
      throw new Error(`${String(failure)}; the reader shows ${seen}`);
    });
    await type("n", "p", "p");
    await app.waitUntil(`return Math.abs(${messageTop(0)}) < 2`, "the first message back at the top after n p p");

    // s stars the open thread; } archives it and opens the older one; z puts it back.
    const longId = await openId(app);
    const listed = await rowIds(app);
    since = await lastSeq();
    await type("s", "braceright");
    await waitForOpen(app, listed[listed.indexOf(longId) + 1]!, "the older conversation after }");
    assert.deepEqual(await changes(since, 2, longId), [`${longId} +STARRED`, `${longId} -INBOX`]);
    // z undoes the archive and shows the list with the thread back in its place, selected.
    await type("z");
    assert.deepEqual((await changes(since, 3, longId))[2], `${longId} +INBOX`);
    await backToList(app);
    await app.waitUntil(`return document.querySelector('.thread-row.selected')?.dataset.threadId === ${JSON.stringify(longId)}`, "the thread back, selected");

    // Enter and # typed at once, while the thread opens: it goes to the Trash and the next one opens; z brings it back.
    const trashed = longId;
    const around = await rowIds(app);
    since = await lastSeq();
    await type("Return", "numbersign");
    await waitForOpen(app, around[around.indexOf(trashed) + 1]!, "the next conversation after #");
    assert.deepEqual(await changes(since, 1, trashed), [`${trashed} trash`]);
    await type("z", "Escape");
    await backToList(app);

    // g l, a label's name and Enter typed at once: that label's list.
    await type("g", "l", text("receipts"), "Return");
    await app.waitUntil("return document.querySelector('.list-header-title')?.textContent === 'Receipts'", "Receipts after g l");
    await type("g", "i");
    await app.waitUntil("return document.querySelector('.list-header-title')?.textContent === 'Inbox'", "the Inbox after g i");

    // . opens the palette, with the letters after it in its field.
    await type("period", "t", "h");
    await app.waitUntil("return document.querySelector('[data-testid=command-palette] input')?.value === 'th'", "the palette holding th");
    await type("Escape");

    // Ctrl+S right after the address: the draft is made at once, the form stays.
    since = await lastSeq();
    await type("c", text("ann@example.org"), "ctrl+s");
    await app.waitUntil("return !!document.querySelector('.compose-form')", "the compose form");
    // A draft saves by itself 2 s after the last change; Ctrl+S makes it before that.
    await eventually(() => fake.requests({ endpoint: "gmail.drafts.create", since }), (made) => made.length === 1, "no draft made by Ctrl+S", 1_500);
    assert.ok(await app.run<boolean>("return !!document.querySelector('.compose-form')"), "the form stayed open");
    await type("Escape");
    await app.waitUntil("return !document.querySelector('.compose-form')", "the form closed");
    await type("z");
    await backToList(app);

    // r, the reply, Tab and Enter typed at once: the reply goes.
    const replied = await selectedId(app);
    since = await lastSeq();
    await type("Return", "r", text("Tab then Enter."), "Tab", "Return");
    const isSend = (request: LoggedRequest) => request.endpoint === "gmail.drafts.send" || request.endpoint === "gmail.messages.send";
    const sends = await eventually(async () => (await fake.requests({ since })).filter(isSend), (list) => list.length > 0, "no reply sent", 15_000);
    await app.waitUntil("return !document.querySelector('.reply-box')", "the reply box gone after the send", 15_000);
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal((await fake.requests({ since })).filter(isSend).length, 1, "one reply sent");
    assert.match(sentText(sends[0]!), /Tab then Enter\./);
    assert.equal(await openId(app), replied);
    await app.screenshot("gmail-keys-reply-sent");

    // ? lists the keys, the new ones among them; Page Down scrolls the list, Escape closes it.
    await type("Escape");
    await backToList(app);
    await type("question", "Next");
    await app.waitUntil("return (document.querySelector('.shortcut-overlay-body')?.scrollTop ?? 0) > 0", "the reference scrolled by Page Down");
    const reference = await app.text("[data-testid=shortcut-overlay]");
    for (const description of ["Mark as important", "Remove label (out of this view)", "Next / previous message", "Go to label", "Save draft"]) {
      assert.ok(reference.includes(description), `the reference lists ${description}`);
    }
    await app.screenshot("gmail-keys-reference");
    await type("Escape");
    await app.waitUntil("return !document.querySelector('[data-testid=shortcut-overlay]')", "the reference closed");
  } finally {
    await app.stop();
  }
});
