// Writing in the real app: a reply to all that leaves out the user's own
// address and send-as alias, a forward that carries the original's
// attachment as a multipart/mixed part with the very bytes it came with,
// drafts that survive, and undo send (its wait, its undo, a close during it).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import type { FakeGoogle } from "../../devtools/fake-google/client";
import { DEFAULT_EMAIL } from "../../devtools/fake-google/server";
import { parseWithPython } from "../../page/testing/pythonEmail";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { Key, startApp, type App } from "./harness";
import { endJourney, startJourneyFake } from "./journeySetup";
import { chooseUndoSend, clearStoredTokens, closeThread, ctrlEnter, openThread, signIn, sleep } from "./readerSupport";

const ALIAS = "robin@work.example.org";
const PDF = Buffer.concat([Buffer.from("%PDF-1.4\n%"), Buffer.from([0xe2, 0xe3, 0xcf, 0xd3]), Buffer.from("\n%%EOF\n")]);

function rawMail(lines: string[]): string {
  return Buffer.from(lines.join("\r\n")).toString("base64url");
}

let fake: FakeGoogle;
let app: App;
let planThread: string;
let reportThread: string;
let berichtThread: string;

before(async () => {
  await clearStoredTokens();
  fake = await startJourneyFake({ imap: false });
  await fake.addSendAs(ALIAS, "Robin at work");
  planThread = (
    await fake.deliver({
      raw: rawMail([
        "From: Ann Lee <ann@example.net>",
        `To: Robin <${DEFAULT_EMAIL}>, bob@example.net`,
        `Cc: ${ALIAS}, Cy <cy@example.net>, bob@example.net`,
        "Subject: Offsite plan",
        "Message-ID: <plan-1@example.net>",
        "",
        "Friday at ten?",
      ]),
    })
  ).threadId;
  reportThread = (
    await fake.deliver({
      raw: rawMail([
        "From: Jo <jo@example.net>",
        `To: ${DEFAULT_EMAIL}`,
        "Subject: Quarterly report",
        "MIME-Version: 1.0",
        'Content-Type: multipart/mixed; boundary="mix"',
        "",
        "--mix",
        "Content-Type: text/plain; charset=utf-8",
        "",
        "The report is attached.",
        "--mix",
        'Content-Type: application/pdf; name="report.pdf"',
        'Content-Disposition: attachment; filename="report.pdf"',
        "Content-Transfer-Encoding: base64",
        "",
        PDF.toString("base64"),
        "--mix--",
        "",
      ]),
    })
  ).threadId;
  berichtThread = (
    await fake.deliver({
      raw: rawMail([
        "From: =?UTF-8?Q?J=C3=B6rg?= <joerg@example.net>",
        `To: ${DEFAULT_EMAIL}`,
        "Subject: =?UTF-8?Q?Bericht_M=C3=A4rz?=",
        "MIME-Version: 1.0",
        'Content-Type: multipart/mixed; boundary="mix"',
        "",
        "--mix",
        "Content-Type: text/plain; charset=utf-8",
        "",
        "Anbei.",
        "--mix",
        "Content-Type: application/pdf; name*=UTF-8''Bericht%20M%C3%A4rz.pdf",
        "Content-Disposition: attachment; filename*=UTF-8''Bericht%20M%C3%A4rz.pdf",
        "Content-Transfer-Encoding: base64",
        "",
        PDF.toString("base64"),
        "--mix--",
        "",
      ]),
    })
  ).threadId;
  app = await startApp({ env: { ...fake.env(), TARNWELL_IMAP_HOST: "127.0.0.1:1" } });
  await signIn(app);
  // Until the undo-send journeys at the end, sends go at once.
  await chooseUndoSend(app, "Off");
});

after(() => endJourney({ app, fake, clearTokens: true }));

async function lastSeq(): Promise<number> {
  return (await fake.requests()).at(-1)?.seq ?? 0;
}

async function sentSince(seq: number): Promise<{ raw: string; threadId?: string }> {
  for (let i = 0; i < 200; i++) {
    const [request] = (await fake.requests({ since: seq })).filter((r) => r.endpoint === "gmail.messages.send" || r.endpoint === "gmail.drafts.send");
    if (request) {
      // drafts.send carries the message inside the draft.
      const body = JSON.parse(request.body) as { raw?: string; threadId?: string; message?: { raw: string; threadId?: string } };
      return body.message ?? (body as { raw: string; threadId?: string });
    }
    await sleep(100);
  }
  throw new Error("nothing was sent");
}

const decode = (raw: string) => Buffer.from(raw, "base64url").toString("utf8");

test("a replies to all: the sender and To in To, Cc in Cc, without the user's addresses", { timeout: 120_000 }, async () => {
  await openThread(app, planThread);
  const since = await lastSeq();
  await app.press("a");
  await app.waitForSelector(".reply-text");
  assert.equal(await app.text(".reply-to-line"), "Replying to all: Ann Lee <ann@example.net>, bob@example.net, Cy <cy@example.net>");
  await app.press("Ten works.");
  await app.screenshot("reply-all");
  await ctrlEnter(app);
  const sent = await sentSince(since);
  assert.equal(sent.threadId, planThread);
  const parsed = parseWithPython(decode(sent.raw));
  assert.deepEqual(parsed.addresses["To"]?.map((a) => a.email), ["ann@example.net", "bob@example.net"]);
  assert.deepEqual(parsed.addresses["Cc"]?.map((a) => a.email), ["cy@example.net"]);
  assert.equal(parsed.headers["Subject"], "Re: Offsite plan");
  assert.equal(parsed.headers["In-Reply-To"], "<plan-1@example.net>");
  assert.match(parsed.parts[0]!.text!, /^Ten works\.\r?\n\r?\nOn .+, Ann Lee <ann@example\.net> wrote:\r?\n> Friday at ten\?/);
  await app.waitUntil("return !document.querySelector('.reply-box')", "the reply box to close");
  await closeThread(app);
});

test("f forwards with the attachment, Fwd: subject and the original below the cursor", { timeout: 120_000 }, async () => {
  await openThread(app, reportThread);
  const since = await lastSeq();
  await app.press("f");
  await app.waitForSelector(".compose-form");
  assert.equal(await app.run<string>("return document.activeElement?.getAttribute('aria-label')"), "To");
  assert.equal(await app.run<string>("return document.querySelector('[aria-label=Subject]').value"), "Fwd: Quarterly report");
  assert.deepEqual(await app.run<string[]>("return [...document.querySelectorAll('.compose-attachment-name')].map((e) => e.textContent)"), [
    "report.pdf",
  ]);
  await app.press("Dana <dana@example.net>", Key.TAB, Key.TAB, "FYI");
  await app.screenshot("forward");
  await ctrlEnter(app);
  const sent = await sentSince(since);
  const parsed = parseWithPython(decode(sent.raw));
  assert.deepEqual(parsed.defects, []);
  assert.deepEqual(parsed.addresses["To"], [{ name: "Dana", email: "dana@example.net" }]);
  assert.equal(parsed.headers["Subject"], "Fwd: Quarterly report");
  assert.match(parsed.headers["Content-Type"]!, /^multipart\/mixed/);
  const [text, file] = parsed.parts;
  assert.match(text!.text!, /^FYI\r?\n\r?\n---------- Forwarded message ---------\r?\nFrom: Jo <jo@example\.net>\r?\n/);
  assert.match(text!.text!, /The report is attached\./);
  assert.deepEqual([file!.type, file!.filename, file!.hex], ["application/pdf", "report.pdf", PDF.toString("hex")]);
  // The sent forward leaves the user in the thread it came from.
  await app.waitUntil("return !document.querySelector('.compose-form') && !!document.querySelector('.thread-reader')", "the reader again");
  await closeThread(app);
});

test("a forward kept as a draft reopens from Drafts with its subject and file, and is sent with both", { timeout: 120_000 }, async () => {
  await openThread(app, berichtThread);
  const since = await lastSeq();
  await app.press("f");
  await app.waitForSelector(".compose-form");
  await app.press("dana@example.net");
  await app.press(Key.ESCAPE);
  await app.waitForText("Draft saved");
  await closeThread(app);
  await app.press("g", "d");
  await app.waitUntil("return [...document.querySelectorAll('.thread-row')].some((row) => row.textContent.includes('Fwd: Bericht März'))", "the draft's row");
  await app.run("[...document.querySelectorAll('.thread-row')].find((row) => row.textContent.includes('Fwd: Bericht März')).click();");
  await app.waitForSelector(".compose-form");
  assert.equal(await app.run<string>("return document.querySelector('[aria-label=Subject]').value"), "Fwd: Bericht März");
  assert.equal(await app.run<string>("return document.querySelector('[aria-label=To]').value"), "dana@example.net");
  assert.deepEqual(await app.run<string[]>("return [...document.querySelectorAll('.compose-attachment-name')].map((e) => e.textContent)"), [
    "Bericht März.pdf",
  ]);
  await app.screenshot("forward-draft-reopened");
  const sending = await lastSeq();
  await ctrlEnter(app);
  const sent = await sentSince(sending);
  const parsed = parseWithPython(decode(sent.raw));
  assert.deepEqual(parsed.defects, []);
  assert.equal(parsed.headers["Subject"], "Fwd: Bericht März");
  const file = parsed.parts.find((part) => part.filename !== null);
  assert.deepEqual([file?.type, file?.filename, file?.hex], ["application/pdf", "Bericht März.pdf", PDF.toString("hex")]);
  // Sent through the draft it was kept in, which is gone from Drafts with it.
  assert.equal((await fake.requests({ endpoint: "gmail.drafts.create", since })).length, 1);
  assert.equal((await fake.requests({ endpoint: "gmail.drafts.send", since: sending })).length, 1);
  await app.waitUntil("return ![...document.querySelectorAll('.thread-row')].some((row) => row.textContent.includes('Fwd: Bericht März'))", "the draft gone from Drafts");
  await app.press("g", "i");
});

test("Ctrl+Shift+C and Ctrl+Shift+B show the copies; a bad address is named and nothing is sent", { timeout: 120_000 }, async () => {
  await app.waitForSelector(".thread-row");
  const since = await lastSeq();
  await app.press("c");
  await app.waitForSelector(".compose-form");
  assert.equal(await app.run<number>("return document.querySelectorAll('[aria-label=Cc], [aria-label=Bcc]').length"), 0);
  // Ann wrote to the user: her address is suggested from the loaded threads.
  await app.press("ann");
  await app.waitUntil("return document.querySelector('.compose-suggestion')?.textContent === 'Ann Lee <ann@example.net>'", "a suggestion");
  await app.press(Key.ENTER);
  assert.equal(await app.run<string>("return document.querySelector('[aria-label=To]').value"), "Ann Lee <ann@example.net>, ");
  const held = (key: string) =>
    app.driver.actions({ async: true }).keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys(key).keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
  await held("c");
  await app.waitUntil("return document.activeElement?.getAttribute('aria-label') === 'Cc'", "the Cc field focused");
  await app.press("bob@");
  await held("b");
  await app.waitUntil("return document.activeElement?.getAttribute('aria-label') === 'Bcc'", "the Bcc field focused");
  // The shown copies stand in the form's column at their own height, one gap apart, like
  // the Subject and the text below them: none stretched, none laid over the next.
  const gaps = await app.run<number[]>(`
    const boxes = ["To", "Cc", "Bcc", "Subject", "Message"].map((name) =>
      document.querySelector('.compose-form [aria-label="' + name + '"]').getBoundingClientRect());
    return boxes.slice(1).map((box, i) => Math.round(box.top - boxes[i].bottom));`);
  assert.deepEqual(gaps, [12, 12, 12, 12]);
  await ctrlEnter(app);
  await app.waitForText("‘bob@’ is not an email address");
  await app.screenshot("compose-bad-address");
  assert.equal(await app.run<string>("return document.querySelector('[aria-label=Cc]').value"), "bob@");
  assert.deepEqual(await fake.requests({ endpoint: "gmail.messages.send", since }), []);
  assert.deepEqual(await fake.requests({ endpoint: "gmail.drafts.send", since }), []);
  await app.press(Key.ESCAPE);
  await app.waitUntil("return !document.querySelector('.compose-form')", "the form to close");
});

test("a reply being written survives a killed app: its draft gives the text back after a restart", { timeout: 180_000 }, async () => {
  await app.waitForSelector(".thread-row");
  await openThread(app, reportThread);
  const started = await lastSeq();
  await app.press("r");
  await app.waitForSelector(".reply-text");
  await app.press("Numbers look right, one question on Q3.");
  // Two seconds after the last key the draft is saved.
  const created = await (async () => {
    for (let i = 0; i < 100; i++) {
      const [request] = await fake.requests({ endpoint: "gmail.drafts.create", since: started });
      if (request) return request;
      await sleep(100);
    }
    throw new Error("no draft was saved");
  })();
  assert.equal((JSON.parse(created.body) as { message: { threadId?: string } }).message.threadId, reportThread);
  await sleep(500);
  process.kill(await app.appPid(), "SIGKILL");
  await app.stop();

  app = await startApp({ env: { ...fake.env(), TARNWELL_IMAP_HOST: "127.0.0.1:1" } });
  await signIn(app);
  await chooseUndoSend(app, "Off");
  await openThread(app, reportThread);
  // The draft itself is not shown as a message of the thread.
  await app.waitUntil("return document.querySelectorAll('.message-view').length === 1", "the thread's one message, the draft left out");
  await app.press("r");
  await app.waitUntil(
    "return document.querySelector('.reply-text')?.value === 'Numbers look right, one question on Q3.'",
    "the draft's text in the reply box",
  );
  await app.screenshot("reply-draft-restored");
  const since = await lastSeq();
  await app.press(" Thanks!");
  await ctrlEnter(app);
  const sent = await sentSince(since);
  const parsed = parseWithPython(decode(sent.raw));
  assert.match(parsed.parts[0]!.text!, /^Numbers look right, one question on Q3\. Thanks!\r?\n\r?\nOn .+ wrote:/);
  // Sent through the restored draft, not a new one.
  assert.equal((await fake.requests({ endpoint: "gmail.drafts.send", since })).length, 1);
  assert.equal((await fake.requests({ endpoint: "gmail.drafts.create", since })).length, 0);
});

test("a send during a stand-in 500 keeps the form, the text, the service's message and the draft; the retry sends once", { timeout: 120_000 }, async () => {
  await app.run("document.querySelector('.reader-back')?.click();");
  await app.waitForSelector(".thread-row");
  const since = await lastSeq();
  await fake.addFault({ endpoint: "gmail.drafts.send", kind: "status", status: 500, count: 1 });
  await app.press("c");
  await app.waitForSelector(".compose-form");
  await app.press("dana@example.net", Key.TAB, "Budget", Key.TAB, "Here are the numbers.");
  await ctrlEnter(app);
  await app.waitUntil("return !!document.querySelector('.compose-error')", "the send's error");
  assert.match(await app.text(".compose-error"), /500/);
  assert.equal(await app.run<string>("return document.querySelector('[aria-label=Message]').value"), "Here are the numbers.");
  await app.screenshot("compose-send-failed");
  const drafted = await fake.requests({ endpoint: "gmail.drafts.create", since });
  assert.equal(drafted.length, 1, "the message is kept as a draft");

  await ctrlEnter(app);
  await app.waitUntil("return !document.querySelector('.compose-form')", "the form to close after the retry");
  const sends = (await fake.requests({ endpoint: "gmail.drafts.send", since })).filter((r) => r.status === 200);
  assert.equal(sends.length, 1);
  assert.equal((await fake.requests({ endpoint: "gmail.messages.send", since })).length, 0);
  const ids = (await fake.requests({ endpoint: "gmail.drafts.send", since })).map((r) => (JSON.parse(r.body) as { id: string }).id);
  assert.equal(new Set(ids).size, 1, "the retry used the same draft");
});

async function requestSince(endpoint: string, since: number, what: string) {
  for (let i = 0; i < 100; i++) {
    const [request] = await fake.requests({ endpoint, since });
    if (request) return request;
    await sleep(100);
  }
  throw new Error(`no ${what}`);
}

const toastSays = (text: string) => `return document.querySelector('.toast-text')?.textContent === ${JSON.stringify(text)}`;

test("the reply box's Discard deletes its draft; offline it says it could not, and a close right after ends the process", { timeout: 120_000 }, async () => {
  await app.waitForSelector(".thread-row");
  await openThread(app, planThread);
  let since = await lastSeq();
  await app.press("r");
  await app.waitForSelector(".reply-text");
  await app.press("Maybe not.");
  await requestSince("gmail.drafts.create", since, "draft saved");
  await (await app.find(".reply-discard")).click();
  await app.waitUntil(toastSays("Draft discarded"), "the discarded toast");
  assert.equal(await app.run<boolean>("return !!document.querySelector('.reply-box')"), false);
  assert.equal((await requestSince("gmail.drafts.delete", since, "draft deleted")).status, 204);

  // Offline: the reply's saves fail, so a close would be called off for it, until it is discarded.
  since = await lastSeq();
  await app.press("r");
  await app.waitForSelector(".reply-text");
  assert.equal(await app.run<string>("return document.querySelector('.reply-text').value"), "");
  await app.press("Second thought.");
  await requestSince("gmail.drafts.create", since, "second draft saved");
  await fake.addFault({ endpoint: "gmail.drafts", kind: "drop", count: 100 });
  await app.press(" More.");
  await app.waitUntil("return document.querySelector('.reply-text')?.value === 'Second thought. More.'", "the text typed");
  await (await app.find(".reply-discard")).click();
  await app.waitUntil(toastSays("Couldn't discard the draft"), "the failed deletion told");
  await app.screenshot("reply-discard-offline");
  const pid = await app.appPid();
  await app.closeWindowTitled("Tarnwell");
  await processGone(pid, 15_000);
  await fake.clearFaults();
  await app.stop();

  // The draft Gmail still holds comes back in the box, and goes with Discard now the network is back.
  app = await startApp({ env: { ...fake.env(), TARNWELL_IMAP_HOST: "127.0.0.1:1" } });
  await signIn(app);
  await chooseUndoSend(app, "Off");
  await openThread(app, planThread);
  since = await lastSeq();
  await app.press("r");
  await app.waitUntil("return document.querySelector('.reply-text')?.value === 'Second thought.'", "the draft's text in the box");
  await (await app.find(".reply-discard")).click();
  await app.waitUntil(toastSays("Draft discarded"), "the restored draft discarded");
  assert.equal((await requestSince("gmail.drafts.delete", since, "restored draft deleted")).status, 204);
  await closeThread(app);
});

test("Escape during a reply's send that then fails (undo send off): the failure is told and the reply is back in its box; Ctrl+Enter sends it once", { timeout: 120_000 }, async () => {
  await app.waitForSelector(".thread-row");
  await openThread(app, reportThread);
  const since = await lastSeq();
  await fake.addFault({ endpoint: "gmail.drafts.send", kind: "status", status: 500, delayMs: 1_500 });
  await app.press("r");
  await app.waitForSelector(".reply-text");
  await app.press("Sent as I left.");
  await ctrlEnter(app);
  await app.waitUntil("return document.querySelector('.reply-send')?.textContent === 'Sending...'", "the send under way");
  await app.press(Key.ESCAPE);
  await app.waitUntil("return !document.querySelector('.reply-box')", "the box closed");
  await app.waitUntil(toastSays("Couldn't send the message"), "the failure told");
  await app.waitUntil("return !!document.querySelector('.reply-text')?.value.endsWith('Sent as I left.')", "the reply back in its box");
  assert.match(await app.text(".reply-error"), /500/);
  await app.screenshot("reply-not-sent-after-escape");
  await ctrlEnter(app);
  await app.waitUntil("return !document.querySelector('.reply-box')", "the reply sent");
  const sends = await fake.requests({ endpoint: "gmail.drafts.send", since });
  assert.deepEqual(sends.map((request) => request.status), [500, 200]);
  assert.equal(new Set(sends.map((request) => (JSON.parse(request.body) as { id: string }).id)).size, 1, "one draft, sent once");
  await closeThread(app);
});

/** Waits until the process is gone (or a zombie its parent has not reaped yet). */
async function processGone(pid: number, timeoutMs: number): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const state = await promisify(execFile)("ps", ["-o", "stat=", "-p", String(pid)]).then(
      ({ stdout }) => stdout.trim(),
      () => "",
    );
    if (state === "" || state.startsWith("Z")) return;
    if (Date.now() > deadline) throw new Error(`process ${pid} still running (${state})`);
    await sleep(100);
  }
}

/** Waits until the app's shown windows are these, by title. */
async function windowsAre(titles: string[], timeoutMs: number): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  let shown = await app.windowTitles();
  while (JSON.stringify(shown) !== JSON.stringify(titles)) {
    if (Date.now() > deadline) throw new Error(`the app's windows are ${JSON.stringify(shown)}, not ${JSON.stringify(titles)}`);
    await sleep(100);
    shown = await app.windowTitles();
  }
}

async function composeAndSend(to: string, subject: string, text: string): Promise<void> {
  await app.press("c");
  await app.waitForSelector(".compose-form");
  await app.press(to, Key.TAB, subject, Key.TAB, text);
  await ctrlEnter(app);
  await app.waitUntil("return document.querySelector('.toast-text')?.textContent === 'Sending…'", "the Sending… toast");
}

const sendsSince = async (since: number) =>
  [...(await fake.requests({ endpoint: "gmail.drafts.send", since })), ...(await fake.requests({ endpoint: "gmail.messages.send", since }))];

test("undo send: the message waits with Sending… Undo z; z brings the form back and nothing goes; sent again, it goes once", { timeout: 120_000 }, async () => {
  await app.run("document.querySelector('.reader-back')?.click();");
  await app.waitForSelector(".thread-row");
  await chooseUndoSend(app, "5 seconds");
  const since = await lastSeq();
  await composeAndSend("erin@example.net", "Lunch", "Noon at the usual place?");
  assert.equal(await app.run<boolean>("return !!document.querySelector('.compose-form')"), false, "the form closes at once");
  assert.match(await app.text(".toast"), /^Sending…\s+Undo\s+z\s+×\s*$/);
  await app.screenshot("undo-send-toast");

  await app.press("z");
  await app.waitForSelector(".compose-form");
  const fields = "return ['To', 'Subject', 'Message'].map((label) => document.querySelector(`[aria-label=${label}]`).value)";
  assert.deepEqual(await app.run<string[]>(fields), ["erin@example.net", "Lunch", "Noon at the usual place?"]);
  await app.waitUntil("return document.querySelector('.toast-text')?.textContent === 'Sending undone'", "the undone toast");
  // Well past the delay: nothing was sent, and the message is still the draft saved when it was sent.
  await sleep(6_000);
  assert.deepEqual(await sendsSince(since), []);
  const drafts = await fake.requests({ endpoint: "gmail.drafts.create", since });
  assert.equal(drafts.length, 1);

  await ctrlEnter(app);
  await app.waitUntil("return document.querySelector('.toast-text')?.textContent === 'Sending…'", "the Sending… toast again");
  const sent = await sentSince(since);
  assert.match(decode(sent.raw), /Noon at the usual place\?/);
  await app.waitUntil("return document.querySelector('.toast-text')?.textContent === 'Message sent'", "the sent toast");
  const sends = await sendsSince(since);
  assert.equal(sends.length, 1);
  assert.equal((await fake.requests({ endpoint: "gmail.drafts.create", since })).length, 1, "sent through the same draft");
});

test("a reply waiting out the delay comes back in its box with z", { timeout: 120_000 }, async () => {
  await openThread(app, planThread);
  const since = await lastSeq();
  await app.press("r");
  await app.waitForSelector(".reply-text");
  await app.press("Make it eleven?");
  await ctrlEnter(app);
  await app.waitUntil("return document.querySelector('.toast-text')?.textContent === 'Sending…' && !document.querySelector('.reply-box')", "the reply waiting");
  await app.press("z");
  await app.waitUntil("return document.querySelector('.reply-text')?.value === 'Make it eleven?'", "the reply back in its box");
  await sleep(6_000);
  assert.deepEqual(await sendsSince(since), []);
  await app.press(Key.ESCAPE);
  await closeThread(app);
});

test("closing the window during the wait with the network failing brings the window back with the message; a later close ends", { timeout: 120_000 }, async () => {
  await app.waitForSelector(".thread-row");
  await chooseUndoSend(app, "30 seconds");
  const since = await lastSeq();
  // Every draft request (the wait's save, the send, the quit's last save) gets no answer.
  await fake.addFault({ endpoint: "gmail.drafts", kind: "drop", count: 100 });
  await composeAndSend("gus@example.net", "Offline goodbye", "Written just before the network went.");
  const pid = await app.appPid();
  await app.closeWindowTitled("Tarnwell");
  await app.waitUntil("return !!document.querySelector('.compose-error')", "the send's error in the form", 20_000);
  await windowsAre(["Tarnwell"], 10_000);
  const fields = "return ['To', 'Subject', 'Message'].map((label) => document.querySelector(`[aria-label=${label}]`).value)";
  assert.deepEqual(await app.run<string[]>(fields), ["gus@example.net", "Offline goodbye", "Written just before the network went."]);
  assert.equal(await app.text(".compose-error"), "Load failed");
  await app.screenshot("quit-called-off");
  // Past the host's 10 s bound: the process is still there with its window.
  await sleep(11_000);
  assert.deepEqual(await app.windowTitles(), ["Tarnwell"]);
  assert.equal(await app.appPid(), pid);
  assert.deepEqual((await sendsSince(since)).filter((r) => r.status === 200), []);

  // The network back, the next close saves the draft and the process ends with the message in Drafts.
  await fake.clearFaults();
  await app.closeWindowTitled("Tarnwell");
  await processGone(pid, 15_000);
  const saved = [...(await fake.requests({ endpoint: "gmail.drafts.create", since })), ...(await fake.requests({ endpoint: "gmail.drafts.update", since }))]
    .filter((r) => r.status === 200)
    .map((r) => decode((JSON.parse(r.body) as { message: { raw: string } }).message.raw));
  assert.ok(saved.some((raw) => raw.includes("Written just before the network went.")), "the draft holds the message");
  await app.stop();
  app = await startApp({ env: { ...fake.env(), TARNWELL_IMAP_HOST: "127.0.0.1:1" } });
  await signIn(app);
});

test("closing the window during the wait with the network failing brings the window back with a reply too; a later close ends", { timeout: 120_000 }, async () => {
  await app.waitForSelector(".thread-row");
  await chooseUndoSend(app, "30 seconds");
  const since = await lastSeq();
  await openThread(app, reportThread);
  await app.press("r");
  await app.waitForSelector(".reply-text");
  // No draft request gets an answer from here on: the reply is nowhere but on screen.
  await fake.addFault({ endpoint: "gmail.drafts", kind: "drop", count: 100 });
  await app.press("Written as the network went.");
  await ctrlEnter(app);
  await app.waitUntil("return document.querySelector('.toast-text')?.textContent === 'Sending…' && !document.querySelector('.reply-box')", "the reply waiting");
  const pid = await app.appPid();
  await app.closeWindowTitled("Tarnwell");
  await app.waitUntil("return !!document.querySelector('.reply-error')", "the send's error in the reply box", 20_000);
  await windowsAre(["Tarnwell"], 10_000);
  // After any text of the thread's earlier draft.
  assert.match(await app.run<string>("return document.querySelector('.reply-text').value"), /Written as the network went\.$/);
  assert.equal(await app.text(".reply-error"), "Load failed");
  await app.screenshot("quit-called-off-reply");
  await sleep(11_000);
  assert.deepEqual(await app.windowTitles(), ["Tarnwell"]);
  assert.equal(await app.appPid(), pid);
  assert.deepEqual((await sendsSince(since)).filter((r) => r.status === 200), []);

  // The network back, the next close saves the reply's draft in its thread and the process ends.
  await fake.clearFaults();
  await app.closeWindowTitled("Tarnwell");
  await processGone(pid, 15_000);
  const saved = [...(await fake.requests({ endpoint: "gmail.drafts.create", since })), ...(await fake.requests({ endpoint: "gmail.drafts.update", since }))]
    .filter((r) => r.status === 200)
    .map((r) => JSON.parse(r.body) as { message: { raw: string; threadId?: string } })
    .filter((body) => body.message.threadId === reportThread);
  assert.equal(saved.length, 1, "one draft for the reply");
  assert.ok(decode(saved[0]!.message.raw).includes("Written as the network went."), "the draft holds the reply");
  await app.stop();
  app = await startApp({ env: { ...fake.env(), TARNWELL_IMAP_HOST: "127.0.0.1:1" } });
  await signIn(app);
});

test("closing the window sends the waiting message and saves the reply being typed, then the process ends", { timeout: 120_000 }, async () => {
  await app.waitForSelector(".thread-row");
  await chooseUndoSend(app, "30 seconds");
  const since = await lastSeq();
  await composeAndSend("finn@example.net", "Before I go", "Sent as the window closed.");
  await openThread(app, reportThread);
  await app.press("r");
  await app.waitForSelector(".reply-text");
  await app.press("Typed a moment before closing.");
  const pid = await app.appPid();
  await app.closeWindowTitled("Tarnwell");
  // Well before the 30 s delay, and sooner than the draft's 2 s pause would have saved the reply.
  await processGone(pid, 15_000);
  const sends = await sendsSince(since);
  assert.equal(sends.length, 1);
  assert.equal(sends[0]!.status, 200);
  const sent = JSON.parse(sends[0]!.body) as { message: { raw: string } };
  assert.match(decode(sent.message.raw), /Sent as the window closed\./);
  const saves = [...(await fake.requests({ endpoint: "gmail.drafts.create", since })), ...(await fake.requests({ endpoint: "gmail.drafts.update", since }))]
    .filter((r) => r.status === 200)
    .map((r) => JSON.parse(r.body) as { message: { raw: string; threadId?: string } })
    .filter((body) => body.message.threadId === reportThread);
  assert.ok(
    saves.some((body) => decode(body.message.raw).includes("Typed a moment before closing.")),
    "the reply's draft holds the whole text",
  );
});

for (const [signal, cause] of [["SIGINT", "Ctrl+C in its terminal"], ["SIGTERM", "a session ending"]] as const) {
  test(`${signal} (${cause}) saves the message being written as a draft, then the process ends`, { timeout: 120_000 }, async () => {
    await app.stop();
    app = await startApp({ env: { ...fake.env(), TARNWELL_IMAP_HOST: "127.0.0.1:1" } });
    await signIn(app);
    await app.waitForSelector(".thread-row");
    const since = await lastSeq();
    const text = `Typed a moment before ${signal}.`;
    await app.press("c");
    await app.waitForSelector(".compose-form");
    await app.press("hana@example.net", Key.TAB, "Half written", Key.TAB, text);
    await app.waitUntil(`return document.querySelector('[aria-label=Message]')?.value === ${JSON.stringify(text)}`, "the text in the form");
    const pid = await app.appPid();
    // Sooner than the draft's 2 s pause would have saved it.
    process.kill(pid, signal);
    await processGone(pid, 15_000);
    const saved = [...(await fake.requests({ endpoint: "gmail.drafts.create", since })), ...(await fake.requests({ endpoint: "gmail.drafts.update", since }))]
      .filter((r) => r.status === 200)
      .map((r) => decode((JSON.parse(r.body) as { message: { raw: string } }).message.raw));
    assert.ok(saved.some((raw) => raw.includes(text)), "the draft holds the whole text");
  });
}
