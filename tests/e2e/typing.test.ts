// Keys at full typing speed in the real app: real X key events (XTest) typed
// 0 and 10 ms apart, right after the keys that change the screen, checked in
// the stand-in's request log and on screen. Every sequence is tried and the
// failures are reported together, so one run shows which sequences hold.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import type { FakeGoogle } from "../../devtools/fake-google/client";
import { App, startApp, type Home } from "./harness";
import { endJourney, startSignedOutDemo } from "./journeySetup";
import { chooseUndoSend } from "./readerSupport";

const execFileAsync = promisify(execFile);
const x11 = path.join(path.dirname(fileURLToPath(import.meta.url)), "x11.py");

let fake: FakeGoogle;
let home: Home;

before(async () => {
  ({ fake, home } = await startSignedOutDemo());
});

after(() => endJourney({ fake, home }));

const KEYSYMS: Record<string, string> = {
  "@": "at", ".": "period", "/": "slash", " ": "space", "-": "minus", "#": "numbersign", ",": "comma", "!": "exclam",
};

/** The keysym names XTest types for a text. */
const text = (value: string) => [...value].map((char) => KEYSYMS[char] ?? char);

async function type(spacingMs: number, ...keys: (string | string[])[]): Promise<void> {
  await execFileAsync("python3", [x11, "type", "Tarnwell", String(spacingMs), ...keys.flat()]);
}

async function click(x: number, y: number): Promise<void> {
  await execFileAsync("python3", [x11, "click", "Tarnwell", String(Math.round(x)), String(Math.round(y))]);
}

const lastSeq = async () => (await fake.requests()).at(-1)?.seq ?? 0;

function decodeRaw(raw: string): string {
  return Buffer.from(raw.replaceAll("-", "+").replaceAll("_", "/"), "base64").toString("utf8");
}

const MEDIA_PART = "Content-Type: message/rfc822\r\n\r\n";

/**
 * What reached messages.send, or drafts.send (whose draft carries the message), after `seq`:
 * the message's text and its thread. A large message (a reply quoting a large mail) goes up
 * through the upload face: a JSON part with the other members, then the message as it is.
 */
async function sentSince(seq: number): Promise<{ text: string; threadId?: string }[]> {
  const requests = (await fake.requests({ since: seq })).filter(
    (request) => request.endpoint === "gmail.messages.send" || request.endpoint === "gmail.drafts.send",
  );
  return requests.map((request) => {
    if (request.path.startsWith("/upload/")) {
      const metadataStart = request.body.indexOf("\r\n\r\n") + 4;
      const metadata = JSON.parse(request.body.slice(metadataStart, request.body.indexOf("\r\n--", metadataStart))) as {
        threadId?: string;
        message?: { threadId?: string };
      };
      const media = request.body.indexOf(MEDIA_PART) + MEDIA_PART.length;
      return { text: request.body.slice(media, request.body.lastIndexOf("\r\n--")), threadId: metadata.message?.threadId ?? metadata.threadId };
    }
    const body = JSON.parse(request.body) as { raw?: string; threadId?: string; message?: { raw: string; threadId?: string } };
    const message = body.message ?? (body as { raw: string; threadId?: string });
    return { text: decodeRaw(message.raw), threadId: message.threadId };
  });
}

async function eventually<T>(read: () => Promise<T>, done: (value: T) => boolean, what: string, timeoutMs = 10_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await read();
    if (done(value)) return value;
    if (Date.now() > deadline) throw new Error(`${what}; last seen ${JSON.stringify(value)}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function backToList(app: App): Promise<void> {
  await app.waitUntil(
    "return !!document.querySelector('.thread-row') && !document.querySelector('.column-cover, [data-testid=search-overlay], [data-testid=command-palette]')",
    "the list with nothing over it",
    15_000,
  );
}

const LARGE_MAIL_SUBJECT = "Tide tables for the season";

/** Opens the large HTML mail from the list and waits for its reader. */
async function openLargeMail(app: App): Promise<string> {
  const row = `[...document.querySelectorAll('.thread-row')].find((row) => row.textContent.includes(${JSON.stringify(LARGE_MAIL_SUBJECT)}))`;
  const threadId = await app.waitUntil<string>(`return ${row}?.getAttribute('data-thread-id')`, "the large mail's row", 15_000);
  await app.run(`${row}.click();`);
  await app.waitUntil(`return document.querySelector('.thread-reader .reader-header')?.closest('.thread-reader').dataset.threadId === ${JSON.stringify(threadId)}`, "the large mail open", 15_000);
  return threadId;
}

type Sequence = (app: App, spacing: number) => Promise<void>;

const selectedIndex = (app: App) =>
  app.run<number>("return [...document.querySelectorAll('.thread-row')].findIndex((row) => row.classList.contains('selected'))");
const checkedRows = (app: App) => app.run<number>("return document.querySelectorAll('.thread-row.checked').length");

/**
 * Types with the X keyboard set to `layout`, US second so that XTest finds a key for
 * each Latin name (its own letter is typed in the first group: j gives "о" on Russian).
 */
async function withLayout(layout: string, body: () => Promise<void>): Promise<void> {
  await execFileAsync("setxkbmap", ["-layout", `${layout},us`]);
  try {
    await body();
  } finally {
    await execFileAsync("setxkbmap", ["-layout", "us"]);
  }
}

const SEQUENCES: [string, Sequence][] = [
  [
    "c, then the address, subject and body typed at once, then Ctrl+Enter",
    async (app, spacing) => {
      const since = await lastSeq();
      const subject = `Fast ${spacing} ms`;
      await type(spacing, "c", text("jess@example.org"), "Tab", text(subject), "Tab", text("Typed at once."), "ctrl+Return");
      const [sent] = await eventually(() => sentSince(since), (list) => list.length > 0, "no message sent");
      const raw = sent!.text;
      assert.match(raw, /^To: jess@example\.org\r?$/m, raw);
      assert.match(raw, new RegExp(`^Subject: ${subject}\\r?$`, "m"), raw);
      assert.match(raw, /Typed at once\./, raw);
      assert.equal((await fake.requests({ endpoint: "gmail.threads.modify", since })).length, 0, "a list command ran");
      await backToList(app);
    },
  ],
  [
    "/ and the query typed at once: one search for the whole query",
    async (app, spacing) => {
      const since = await lastSeq();
      await type(spacing, "slash", text("zanzibar"));
      await app.waitUntil(
        "return [...document.querySelectorAll('.overlay-row')].some((row) => row.textContent.includes('Zanzibar itinerary'))",
        "the search result",
        20_000,
      );
      const queries = (await fake.requests({ endpoint: "gmail.threads.list", since }))
        .map((request) => new URLSearchParams(request.query).get("q"))
        .filter((q) => q !== null);
      assert.deepEqual(queries, ["zanzibar"]);
      assert.equal(await app.run<string>("return document.querySelector(\"input[placeholder='Search emails...']\").value"), "zanzibar");
      assert.equal((await fake.requests({ endpoint: "gmail.threads.modify", since })).length, 0, "a list command ran");
      await type(spacing, "Escape");
      await backToList(app);
    },
  ],
  [
    "Escape closing search, then j at once",
    async (app, spacing) => {
      const before = await app.run<number>("return [...document.querySelectorAll('.thread-row')].findIndex((row) => row.classList.contains('selected'))");
      await type(spacing, "slash");
      await app.waitForSelector("input[placeholder='Search emails...']");
      await type(spacing, "Escape", "j");
      await eventually(
        () => app.run<number>("return [...document.querySelectorAll('.thread-row')].findIndex((row) => row.classList.contains('selected'))"),
        (index) => index === before + 1,
        "j after Escape did not move the selection",
        5_000,
      );
      await type(spacing, "k");
      await backToList(app);
    },
  ],
  [
    "Escape closing the palette, then / and a query typed at once",
    async (app, spacing) => {
      await type(spacing, "ctrl+k");
      await app.waitForSelector("[data-testid=command-palette] input");
      const since = await lastSeq();
      await type(spacing, "Escape", "slash", text("lease"));
      await app.waitUntil(
        "return document.querySelector(\"input[placeholder='Search emails...']\")?.value === 'lease'",
        "the query in the search field",
      );
      await new Promise((resolve) => setTimeout(resolve, 600));
      assert.equal((await fake.requests({ endpoint: "gmail.threads.modify", since })).length, 0, "a list command ran");
      await type(spacing, "Escape");
      await backToList(app);
    },
  ],
  [
    "Enter, r and the reply typed at once, then Ctrl+Enter",
    async (app, spacing) => {
      const threadId = await app.run<string>("return document.querySelector('.thread-row.selected').getAttribute('data-thread-id')");
      const since = await lastSeq();
      await type(spacing, "Return", "r", text(`Reply at ${spacing} ms.`), "ctrl+Return");
      const [sent] = await eventually(() => sentSince(since), (list) => list.length > 0, "no reply sent");
      assert.equal(sent!.threadId, threadId);
      assert.match(sent!.text, new RegExp(`Reply at ${spacing} ms\\.`));
      assert.equal((await fake.requests({ endpoint: "gmail.threads.modify", since })).some((r) => r.body.includes("INBOX")), false, "archived");
      await type(spacing, "Escape");
      await backToList(app);
    },
  ],
  [
    "a large HTML mail open, r and the reply typed at once, then Ctrl+Enter: every key arrives and the quote is the mail's text",
    async (app, spacing) => {
      const threadId = await openLargeMail(app);
      const since = await lastSeq();
      const typed = `Tides noted at ${spacing} ms.`;
      await type(spacing, "r", text(typed));
      await app.waitUntil(
        `return document.querySelector('.reply-text')?.value === ${JSON.stringify(typed)}`,
        "the whole reply in the box",
        30_000,
      );
      await type(spacing, "ctrl+Return");
      const [sent] = await eventually(() => sentSince(since), (list) => list.length > 0, "no reply sent", 30_000);
      assert.equal(sent!.threadId, threadId);
      const raw = sent!.text.replace(/=\r?\n/g, "");
      assert.match(raw, new RegExp(typed.replaceAll(".", "\\.")));
      assert.match(raw, /^> High water at the pier/m);
      await type(spacing, "Escape");
      await backToList(app);
    },
  ],
  [
    "a large HTML mail open, f and the address typed at once: the forward opens with the mail's text",
    async (app, spacing) => {
      await openLargeMail(app);
      await type(spacing, "f", text("jess@example.org"));
      await app.waitUntil(
        "const body = document.querySelector('.compose-text')?.value ?? '';" +
          "return document.querySelector('.compose-form input')?.value === 'jess@example.org' && body.includes('Forwarded message') && body.includes('High water at the pier');",
        "the forward with the address and the mail's text",
        30_000,
      );
      for (let i = 0; i < 2; i++) await type(spacing, "Escape");
      await app.waitUntil("return !document.querySelector('.compose-form')", "the forward closed");
      // z drops the draft the closed form kept; Escape leaves the reader.
      await type(spacing, "z", "Escape");
      await backToList(app);
    },
  ],
  [
    "# then z at once: the thread is back in the Inbox, in its place, through a refresh",
    async (app, spacing) => {
      const rowIds = () => app.run<string[]>("return [...document.querySelectorAll('.thread-row')].map((row) => row.getAttribute('data-thread-id'))");
      const refresh = async () => {
        const since = await lastSeq();
        await app.run("document.querySelector('.list-header-refresh').click();");
        await eventually(() => fake.requests({ endpoint: "gmail.threads.list", since }), (list) => list.length > 0, "no refresh");
        await new Promise((resolve) => setTimeout(resolve, 1_000));
      };
      // The list in the service's order first: earlier sequences' replies move their threads up.
      await refresh();
      const before = await rowIds();
      const index = await app.run<number>("return [...document.querySelectorAll('.thread-row')].findIndex((row) => row.classList.contains('selected'))");
      const id = before[index]!;
      await type(spacing, "numbersign", "z");
      const labelsOf = async () => ((await fake.thread(id)).messages as { labelIds: string[] }[]).flatMap((message) => message.labelIds);
      await eventually(labelsOf, (labels) => labels.includes("INBOX") && !labels.includes("TRASH"), "the thread is not back in the Inbox");
      await refresh();
      assert.equal((await rowIds())[index], id, "the row is not in its place after the refresh");
      await backToList(app);
    },
  ],
  [
    "a click inside a mail body, then Escape",
    async (app, spacing) => {
      await app.run("[...document.querySelectorAll('.thread-row')].find((row) => row.textContent.includes('Harbour Weekly')).click();");
      await app.waitForSelector(".message-frame iframe");
      await app.waitUntil("return document.querySelector('.message-frame iframe').getBoundingClientRect().height > 20", "the mail frame laid out", 15_000);
      const box = await app.run<{ x: number; y: number }>(
        "const r = document.querySelector('.message-frame iframe').getBoundingClientRect(); return { x: r.left + 30, y: r.top + 10 };",
      );
      await click(box.x, box.y);
      await app.waitUntil("return document.activeElement?.tagName === 'IFRAME'", "the focus in the mail frame");
      await type(spacing, "Escape");
      await app.waitUntil("return !document.querySelector('.thread-reader')", "the reader closed by Escape typed in the mail");
      await backToList(app);
    },
  ],
  [
    "Caps Lock on: j j k moves the selection and picks no row",
    async (app, spacing) => {
      const start = await selectedIndex(app);
      await type(spacing, "Caps_Lock", "j", "j", "k", "Caps_Lock");
      await eventually(() => selectedIndex(app), (index) => index === start + 1, "the selection one row down", 5_000);
      assert.equal(await checkedRows(app), 0, "rows were picked");
      await type(spacing, "k");
      await eventually(() => selectedIndex(app), (index) => index === start, "the selection back");
    },
  ],
  [
    "Russian layout: j j k, Shift+J, * n, g s and g i, Ctrl+K, by the physical keys",
    async (app, spacing) => {
      const start = await selectedIndex(app);
      const title = () => app.text(".list-header");
      await withLayout("ru", async () => {
        await type(spacing, "j", "j", "k");
        await eventually(() => selectedIndex(app), (index) => index === start + 1, "the selection one row down", 5_000);
        await type(spacing, "shift+j");
        await eventually(() => checkedRows(app), (count) => count === 2, "two rows picked by Shift+J", 5_000);
        await type(spacing, "asterisk", "n", "g", "s");
        await eventually(title, (text) => text.includes("Starred"), "Starred after g s");
        assert.equal(await checkedRows(app), 0, "* n left rows picked");
        await type(spacing, "g", "i");
        await eventually(title, (text) => text.includes("Inbox"), "the Inbox after g i");
        await backToList(app);
        await type(spacing, "ctrl+k", "j");
        await app.waitUntil(
          "return document.querySelector('[data-testid=command-palette] input')?.value === '\u043e'",
          "the palette with the letter typed in it, as typed",
        );
        await type(spacing, "Escape");
      });
      await backToList(app);
    },
  ],
  [
    "l and a label's name typed at once, every letter in the picker; then Enter: the thread gets that label",
    async (app, spacing) => {
      const labelId = (await fake.labels()).find((label) => label.name === "Receipts")!.id;
      const since = await lastSeq();
      await type(spacing, "l", text("receipts"));
      await app.waitUntil(
        "return document.querySelector('[data-testid=label-picker] input')?.value === 'receipts'",
        "the whole name in the picker's field",
        5_000,
      );
      await type(spacing, "Return");
      const [change] = await eventually(() => fake.requests({ endpoint: "gmail.threads.modify", since }), (list) => list.length > 0, "no label change");
      assert.deepEqual((JSON.parse(change!.body) as { addLabelIds?: string[] }).addLabelIds, [labelId]);
      assert.equal((await fake.labels()).filter((label) => label.name.toLowerCase().includes("eceipts")).length, 1, "a label was created");
      await type(spacing, "z");
      await eventually(() => fake.requests({ endpoint: "gmail.threads.modify", since }), (list) => list.length > 1, "the label not undone");
      await backToList(app);
    },
  ],
  [
    "c, a name, Tab on its suggestion, then the subject and body typed at once, then Ctrl+Enter",
    async (app, spacing) => {
      const since = await lastSeq();
      const subject = `Picked ${spacing} ms`;
      await type(spacing, "c", text("aiko"), "Tab", text(subject), "Tab", text("Body."), "ctrl+Return");
      const [sent] = await eventually(() => sentSince(since), (list) => list.length > 0, "no message sent");
      const raw = sent!.text;
      assert.match(raw, /^To: Aiko Tanaka <aiko\.tanaka@example\.com>\r?$/m, raw);
      assert.match(raw, new RegExp(`^Subject: ${subject}\\r?$`, "m"), raw);
      assert.match(raw, /Body\./, raw);
      await backToList(app);
    },
  ],
  [
    "compose open, a subject typed and Ctrl+Z at once, then Ctrl+Shift+Z: the typing goes and comes back",
    async (app, spacing) => {
      await type(spacing, "c");
      await app.waitUntil("return document.activeElement?.getAttribute('placeholder') === 'To'", "the compose form's To field");
      const subject = () => app.run<string>("return document.querySelector(\"input[placeholder='Subject']\").value");
      await type(spacing, "Tab", text("Tide times"), "ctrl+z");
      await eventually(subject, (value) => value === "", "the subject undone", 5_000);
      await type(spacing, "ctrl+shift+z");
      await eventually(subject, (value) => value === "Tide times", "the subject redone", 5_000);
      // Escape keeps a draft of what the form holds; z drops it.
      await type(spacing, "Escape");
      await app.waitUntil("return !document.querySelector('.compose-form')", "the form closed");
      await type(spacing, "z");
      await backToList(app);
    },
  ],
  [
    "70 × j: the selection stays in sight and page 2 is asked for",
    async (app, spacing) => {
      const start = await app.run<number>("return [...document.querySelectorAll('.thread-row')].findIndex((row) => row.classList.contains('selected'))");
      const since = await lastSeq();
      await type(spacing, Array(70).fill("j"));
      const index = await eventually(
        () => app.run<number>("return [...document.querySelectorAll('.thread-row')].findIndex((row) => row.classList.contains('selected'))"),
        (value) => value === start + 70,
        "the selection 70 rows down",
      );
      assert.equal(index, start + 70);
      const pages = (await fake.requests({ endpoint: "gmail.threads.list", since })).filter((r) => r.query.includes("pageToken="));
      assert.ok(pages.length > 0, "page 2 was not asked for");
      const inSight = await app.run<boolean>(
        "const list = document.querySelector('.thread-list').getBoundingClientRect();" +
          "const row = document.querySelector('.thread-row.selected').getBoundingClientRect();" +
          "return row.top >= list.top && row.bottom <= list.bottom;",
      );
      assert.equal(inSight, true, "the selected row is off screen");
      await app.screenshot(`typing-70j-${spacing}ms`);
    },
  ],
];

test("keys typed at full speed are handled once, in order, by the screen the earlier keys made", { timeout: 600_000 }, async () => {
  // Over a megabyte of HTML: the reader shows its first part, and a reply or forward reads the rest.
  await fake.deliver({
    from: "Harbour Office <office@example.org>",
    subject: LARGE_MAIL_SUBJECT,
    html: "<h1>Tide tables</h1>" + "<p>High water at the pier, low water at the ferry steps, and the times for every day.</p>\n".repeat(16_000),
  });
  await fake.deliver({ from: "Ines Barros <ines@example.org>", subject: "Zanzibar itinerary", text: "Ferry at nine." });
  await fake.deliver({
    from: "Harbour Weekly <news@example.org>",
    subject: "Harbour Weekly",
    html: "<h1>Harbour Weekly</h1><p>Tides, ferries and the new pier.</p><p>Read on below.</p>",
  });
  const failures: string[] = [];
  // A fresh start for each spacing, so the list holds its first page only.
  for (const spacing of [0, 10]) {
    const app = await startApp({ home, env: fake.env() });
    try {
      if (spacing === 0) {
        await app.waitForSelector(".sign-in-button");
        await (await app.find(".sign-in-button")).click();
      }
      await app.waitUntil("return document.querySelectorAll('.thread-row').length > 0", "inbox rows", 30_000);
      // The sends here are about keys, not the undo-send wait.
      await chooseUndoSend(app, "Off");
      for (const [name, sequence] of SEQUENCES) {
        try {
          await sequence(app, spacing);
          console.log(`ok   ${spacing} ms: ${name}`);
        } catch (error) {
          failures.push(`${spacing} ms: ${name}: ${(error as Error).message.split("\n")[0]}`);
          console.log(`FAIL ${spacing} ms: ${name}`);
          // Back to a known screen for the next sequence.
          for (let i = 0; i < 3; i++) await type(10, "Escape").catch(() => {});
          await app.run("document.activeElement?.blur?.()").catch(() => {});
        }
      }
    } finally {
      await app.stop();
    }
  }
  assert.deepEqual(failures, []);
});
