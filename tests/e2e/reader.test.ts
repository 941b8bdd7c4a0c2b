// The reader and compose in the real app against the demo back end: the mail
// frame's look (text repair, tracking pixels, growth on late images), dark
// theme screenshots of a newsletter and a plain-text thread, then the
// keyboard journey: Enter opens, r and Ctrl+Enter reply, c composes and sends,
// e archives from the reader and opens the next row.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import type { FakeGoogle, GmailResource } from "../../devtools/fake-google/client";
import { DEFAULT_EMAIL } from "../../devtools/fake-google/server";
import { parseWithPython } from "../../page/testing/pythonEmail";
import { Key, startApp, type App } from "./harness";
import { endJourney, startJourneyFake } from "./journeySetup";
import {
  clearStoredTokens,
  closeThread,
  ctrlEnter,
  frameHeightAbove,
  frames,
  inFrame,
  openThread,
  signIn,
  sleep,
  startMarkerServer,
  type MarkerServer,
} from "./readerSupport";

let fake: FakeGoogle;
let marker: MarkerServer;
let app: App;

interface Header {
  name: string;
  value: string;
}
interface Part {
  mimeType?: string;
  headers?: Header[];
  parts?: Part[];
  body?: { data?: string };
}

function header(message: GmailResource, name: string): string {
  const headers = ((message.payload as Part | undefined)?.headers ?? []) as Header[];
  return headers.find((h) => h.name.toLowerCase() === name.toLowerCase())?.value ?? "";
}

function hasPart(part: Part | undefined, mimeType: string): boolean {
  if (!part) return false;
  if (part.mimeType === mimeType && part.body?.data) return true;
  return (part.parts ?? []).some((p) => hasPart(p, mimeType));
}

const messagesOf = (thread: GmailResource) => (thread.messages ?? []) as GmailResource[];

function decodeRaw(raw: string): string {
  return Buffer.from(raw.replaceAll("-", "+").replaceAll("_", "/"), "base64").toString("utf8");
}

/** What reached messages.send, or drafts.send (whose draft carries the message), after `seq`. */
async function sentSince(seq: number): Promise<{ raw: string; threadId?: string }[]> {
  const requests = (await fake.requests({ since: seq })).filter((r) => r.endpoint === "gmail.messages.send" || r.endpoint === "gmail.drafts.send");
  return requests.map((r) => {
    const body = JSON.parse(r.body) as { raw?: string; threadId?: string; message?: { raw: string; threadId?: string } };
    return body.message ?? (body as { raw: string; threadId?: string });
  });
}

/** Back to the list from whatever the previous test left open. */
async function backToList(): Promise<void> {
  await app.driver.switchTo().defaultContent();
  await app.run("document.querySelector('.reader-back')?.click(); document.querySelector('.compose-discard')?.click(); document.activeElement?.blur();");
  await app.waitForSelector(".thread-row", 20_000);
}

async function lastSeq(): Promise<number> {
  return (await fake.requests()).at(-1)?.seq ?? 0;
}

async function waitFor<T>(probe: () => Promise<T | undefined>, what: string, timeoutMs = 20_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value !== undefined) return value;
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

before(async () => {
  await clearStoredTokens();
  marker = await startMarkerServer();
  fake = await startJourneyFake({ demo: true, imap: false });
  // Nothing here is about new mail: the watcher gets a port that refuses it.
  app = await startApp({ env: { ...fake.env(), TARNWELL_IMAP_HOST: "127.0.0.1:1" } });
  await signIn(app);
  // The dark theme, set the way the settings store keeps it; sends go at once (no undo-send wait).
  await app.run(
    "localStorage.setItem('inbox-settings', JSON.stringify({ theme: 'dark', messageOrder: 'newest', undoSendSeconds: 0 })); location.reload();",
  );
  await app.waitUntil("return document.querySelectorAll('.thread-row').length > 0", "rows after reload", 60_000);
  assert.equal(
    await app.run<string>("return getComputedStyle(document.documentElement).getPropertyValue('--bg').trim()"),
    "#13120a",
  );
});

after(() => endJourney({ app, fake, servers: [marker], clearTokens: true }));

test("the mail frame's look: text repair, hidden pixels, growth on a late image", { timeout: 120_000 }, async () => {
  const delivered = await fake.deliver({
    from: "Look Check <look@example.org>",
    subject: "The frame's look",
    html:
      '<div id="white-on-clear" style="color:#ffffff">White text meant for a dark mode</div>' +
      '<div style="background:#000000;padding:12px"><span id="white-on-black" style="color:#fff">White on a black panel</span></div>' +
      `<img id="pixel" src="${marker.base}/img/pixel" width="1" height="1">` +
      "<p>A tall image below arrives late.</p>" +
      `<img id="late" src="${marker.base}/slow-img/6000/900">`,
  });
  await app.run("document.querySelector('.list-header button')?.click();"); // Refresh shows the new row.
  await openThread(app, delivered.threadId);
  // Remote images wait for the user; the late one is what this test is about.
  await app.waitForText("Remote images are hidden to protect your privacy");
  await (await app.find(".remote-bar-action")).click();
  await app.waitUntil("return !document.querySelector('.remote-bar')", "the bar to go once images show");
  assert.ok(await frameHeightAbove(app, 0), "the frame reported a height");
  // Read from the page side: entering the frame would wait for its images.
  const first = (await frames(app))[0].height;
  assert.ok(!marker.served.some((p) => p.startsWith("/slow-img/")), "the late image arrived before the first report was read");
  assert.ok(await frameHeightAbove(app, first + 800, 20_000), `the frame did not grow from ${first} after the late image`);
  const look = await inFrame<{ clear: string; black: string; priority: string; pixel: string }>(
    app,
    `const q = (id) => document.getElementById(id);
     return { clear: getComputedStyle(q('white-on-clear')).color, black: getComputedStyle(q('white-on-black')).color,
              priority: q('white-on-clear').style.getPropertyPriority('color'),
              pixel: q('pixel') ? getComputedStyle(q('pixel')).display : 'removed' };`,
  );
  assert.equal(look.clear, "rgb(26, 26, 26)");
  assert.equal(look.priority, "important");
  assert.equal(look.black, "rgb(255, 255, 255)");
  // The tracking pixel is taken out before the frame loads, so it is never requested.
  assert.equal(look.pixel, "removed");
  assert.deepEqual(marker.hits("/img/pixel"), [], "the tracking pixel was requested");
  await closeThread(app);
});

test("dark theme screenshots of a newsletter and a plain-text thread", { timeout: 120_000 }, async () => {
  await backToList();
  const shown = await app.run<string[]>("return [...document.querySelectorAll('.thread-row')].map((r) => r.dataset.threadId)");
  const threads = await Promise.all(shown.map((id) => fake.thread(id)));
  const newsletter = threads.find((t) =>
    messagesOf(t).some((m) => hasPart(m.payload as Part, "text/html") && header(m, "List-Unsubscribe")),
  );
  const plain = threads.find((t) => messagesOf(t).every((m) => !hasPart(m.payload as Part, "text/html") && (m.payload as Part)?.mimeType !== "text/html"));
  assert.ok(newsletter && plain, "the demo mailbox has a newsletter and a plain-text thread");

  await openThread(app, newsletter.id);
  assert.ok(await frameHeightAbove(app, 100), "the newsletter's frame sized itself");
  await sleep(1_000);
  assert.ok(await app.run<boolean>("return !![...document.querySelectorAll('.message-unsubscribe button')].length"));
  await app.screenshot("reader-newsletter-dark");
  await closeThread(app);

  await openThread(app, plain.id);
  await app.waitForSelector(".message-text");
  assert.equal(await app.run<number>("return document.querySelectorAll('iframe').length"), 0);
  await app.screenshot("reader-plain-dark");
  // Copy raw writes the system clipboard and says so.
  await (await app.find(".message-copy")).click();
  await app.waitUntil("return document.querySelector('.message-copy')?.textContent === 'Copied'", "Copied on the button");
  const copied = await app.runAsync<string>("return await navigator.clipboard.readText();").catch(() => undefined);
  // The copy is the decoded body; the clipboard may turn its CR LF line ends into LF.
  const lf = (text: string) => text.replaceAll("\r\n", "\n").trim();
  if (copied !== undefined) assert.equal(lf(copied), lf(await app.text(".message-text")));
  await closeThread(app);
});

test("Enter opens, r and Ctrl+Enter reply, the reader reloads with the reply", { timeout: 120_000 }, async () => {
  await backToList();
  const threadId = await app.run<string>("return document.querySelector('.thread-row.selected')?.dataset.threadId");
  await app.press(Key.ENTER);
  await app.waitForSelector(`.thread-reader[data-thread-id="${threadId}"] .reader-header`);
  // The reply answers the last message not from the user, the fake account.
  const messages = messagesOf(await fake.thread(threadId));
  const own = (m: GmailResource) => header(m, "From").toLowerCase().includes(DEFAULT_EMAIL);
  const last = [...messages].reverse().find((m) => !own(m)) ?? messages.at(-1)!;

  const since = await lastSeq();
  await app.press("r");
  await app.waitForSelector(".reply-text");
  assert.equal(await app.run<string>("return document.activeElement?.className"), "reply-text");
  await app.press("Thanks, that works for me.", Key.ENTER, "See you then.");
  await app.screenshot("reader-reply-box-dark");
  await ctrlEnter(app);
  const [sent] = await waitFor(async () => {
    const found = await sentSince(since);
    return found.length > 0 ? found : undefined;
  }, "the reply to reach the fake");
  assert.equal(sent.threadId, threadId);
  const text = decodeRaw(sent.raw);
  const subject = header(last, "Subject") || "(no subject)";
  const messageId = header(last, "Message-ID");
  const references = header(last, "References") ? `${header(last, "References")} ${messageId}` : messageId;
  // The reply's own Message-ID follows the Subject (it finds the message again if an answer is lost).
  const allLines = text.split("\r\n");
  assert.match(allLines[2] ?? "", /^Message-ID: <[0-9a-f]{32}@[^>\s]+>$/);
  const lines = allLines.filter((_, index) => index !== 2);
  // The recipient goes out as a parsed mailbox: its address as it was, its name re-quoted only when needed.
  const recipient = own(last) ? header(last, "To") : header(last, "Reply-To") || header(last, "From");
  const address = /<([^>]+)>\s*$/.exec(recipient)?.[1] ?? recipient;
  assert.ok(lines[0].startsWith("To: ") && lines[0].endsWith(recipient.includes("<") ? `<${address}>` : address), lines[0]);
  assert.deepEqual(lines.slice(1, 6), [
    `Subject: ${subject.startsWith("Re:") ? subject : `Re: ${subject}`}`,
    `In-Reply-To: ${messageId}`,
    `References: ${references}`,
    "MIME-Version: 1.0",
    'Content-Type: text/plain; charset="UTF-8"',
  ]);
  // The typed text, then the quote of the message answered.
  const [body] = parseWithPython(text).parts;
  const bodyLines = body!.text!.replaceAll("\r\n", "\n").split("\n");
  assert.deepEqual(bodyLines.slice(0, 3), ["Thanks, that works for me.", "See you then.", ""]);
  assert.match(bodyLines[3]!, /^On .+ wrote:$/);
  assert.ok(bodyLines.slice(4).every((line) => line.startsWith(">")), "the quote's lines start with >");

  // The reader fetches the thread anew, bypassing its cache, and shows the reply.
  await app.waitUntil(
    "return [...document.querySelectorAll('.message-text')].some((el) => el.textContent.includes('See you then.'))",
    "the sent reply in the reader",
  );
  const refetched = await fake.requests({ endpoint: "gmail.threads.get", since });
  assert.ok(refetched.some((r) => r.path.includes(threadId)), "no fresh thread request after the reply");
  assert.equal(await app.run<number>("return document.querySelectorAll('.reply-box').length"), 0);
  await app.screenshot("reader-after-reply-dark");
  await app.press(Key.ESCAPE);
  await app.waitForSelector(".thread-row");
});

test("c composes and sends a new message; the form closes", { timeout: 120_000 }, async () => {
  await backToList();
  const since = await lastSeq();
  await app.press("c");
  await app.waitForSelector(".compose-form");
  assert.equal(await app.run<string>("return document.activeElement?.getAttribute('placeholder')"), "To");
  await app.press("Quinn <quinn@example.com>");
  await app.press(Key.TAB, "Plans for Friday", Key.TAB, "Shall we meet at noon?");
  await app.screenshot("compose-dark");
  await ctrlEnter(app);
  const [sent] = await waitFor(async () => {
    const found = await sentSince(since);
    return found.length > 0 ? found : undefined;
  }, "the new message to reach the fake");
  assert.equal(sent.threadId, undefined);
  const raw = decodeRaw(sent.raw);
  // The message's own Message-ID follows the Subject (it finds the message again if an answer is lost).
  assert.match(raw, /\r\nMessage-ID: <[0-9a-f]{32}@[^>\s]+>\r\n/);
  assert.equal(
    raw.replace(/\r\nMessage-ID: [^\r]*/, ""),
    "To: Quinn <quinn@example.com>\r\nSubject: Plans for Friday\r\nMIME-Version: 1.0\r\n" +
      'Content-Type: text/plain; charset="UTF-8"\r\nContent-Transfer-Encoding: 7bit\r\n\r\nShall we meet at noon?',
  );
  await app.waitUntil("return !document.querySelector('.compose-form') && !!document.querySelector('.thread-row')", "the list after sending");
});

test("e in the reader archives the thread and opens the next row", { timeout: 120_000 }, async () => {
  await backToList();
  const rows = await app.run<string[]>("return [...document.querySelectorAll('.thread-row')].map((r) => r.dataset.threadId)");
  const selected = await app.run<number>("return [...document.querySelectorAll('.thread-row')].findIndex((r) => r.classList.contains('selected'))");
  assert.ok(selected >= 0 && selected + 2 < rows.length, `selection ${selected} of ${rows.length} rows`);
  await app.press("j");
  await app.press(Key.ENTER);
  const opened = rows[selected + 1];
  const next = rows[selected + 2];
  await app.waitForSelector(`.thread-reader[data-thread-id="${opened}"] .reader-header`);
  const since = await lastSeq();
  await app.press("e");
  await app.waitForSelector(`.thread-reader[data-thread-id="${next}"] .reader-header`);
  await closeThread(app);
  const now = await app.run<string[]>("return [...document.querySelectorAll('.thread-row')].map((r) => r.dataset.threadId)");
  assert.ok(!now.includes(opened), "the archived row is still listed");
  assert.equal(now[selected + 1], next, "the selection follows the reader to the next row");
  await waitFor(async () => {
    const modifies = await fake.requests({ endpoint: "gmail.threads.modify", since });
    return modifies.find((r) => r.path.includes(opened) && r.body.includes("INBOX"));
  }, "the archive request");
});
