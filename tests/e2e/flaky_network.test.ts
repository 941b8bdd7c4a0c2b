// The real app when the network misbehaves. The first inbox when one of its
// answers is broken on the way (stalled halfway, cut by a reset halfway, or
// lost while the others answer): the page asks again and the user ends up with
// the inbox, the labels and the live watcher, as without the fault. A forward
// of a large attachment up a slow link: it is sent, once. A send whose answer
// was cut is found in Sent and not sent again; a draft deleted elsewhere is
// saved anew.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import type { FakeGoogle } from "../../devtools/fake-google/client";
import { type App, Key, clearStoredTokens, startApp } from "./harness";
import { chooseUndoSend, ctrlEnter, openThread } from "./readerSupport";
import { endJourney, startJourneyFake } from "./journeySetup";

let fake: FakeGoogle;

before(async () => {
  await clearStoredTokens();
  fake = await startJourneyFake({ demo: true });
});

after(() => endJourney({ fake, clearTokens: true }));

const rowCount = "return document.querySelectorAll('.thread-row').length";
const listStatus = "return document.querySelector('.list-status')?.textContent ?? null";
const hasLabel = (name: string) =>
  `return [...document.querySelectorAll('.sidebar-row-text')].some((row) => row.textContent === ${JSON.stringify(name)})`;

async function signIn(): Promise<App> {
  const app = await startApp({ env: fake.env() });
  await app.waitForSelector(".sign-in-button");
  await app.run("document.querySelector('.sign-in-button').click();");
  return app;
}

const cases: { endpoint: string; kind: string; what: string }[] = [
  // The body's silence is only found after a while: 15 s, then the retry.
  { endpoint: "gmail.threads.list", kind: "stall", what: "the first page's answer stalled halfway" },
  { endpoint: "gmail.threads.list", kind: "cut", what: "the first page's answer cut halfway" },
  { endpoint: "gmail.labels.list", kind: "cut", what: "the labels' answer cut while the rest answers" },
  { endpoint: "userinfo", kind: "drop", what: "the profile's request lost while the rest answers" },
];

for (const { endpoint, kind, what } of cases) {
  test(`sign-in with ${what} still brings the inbox, the labels and the watcher`, { timeout: 120_000 }, async () => {
    await clearStoredTokens();
    await fake.reset();
    await fake.addFault({ endpoint, kind });
    const app = await signIn();
    try {
      await app.waitUntil(`${rowCount} > 0`, "the inbox rows", 45_000);
      assert.equal(await app.run(listStatus), null);
      await app.waitUntil(hasLabel("Receipts"), "the user's labels in the sidebar", 20_000);
      // The watcher starts once the profile has the account's address.
      await fake.control("POST", "/imap/wait-idling", { count: 1, timeoutMs: 20_000 });
      const [faulted] = await fake.requests({ endpoint });
      assert.equal(faulted?.fault, kind, "the fault met the request it was meant for");
      assert.ok((await fake.requests({ endpoint })).length >= 2, "the broken request was asked again");
    } finally {
      await app.stop();
    }
  });
}

test("a forward of a 10 MB attachment up a slow link is sent, once", { timeout: 240_000 }, async () => {
  await clearStoredTokens();
  await fake.reset();
  const attachment = Buffer.alloc(10 * 1024 * 1024, 0x5a);
  const { threadId } = await fake.deliver({
    raw: Buffer.from(
      [
        "From: Jo <jo@example.net>",
        "To: robin@example.com",
        "Subject: Site survey",
        "MIME-Version: 1.0",
        'Content-Type: multipart/mixed; boundary="b1"',
        "",
        "--b1",
        "Content-Type: text/plain; charset=utf-8",
        "",
        "The survey is attached.",
        "--b1",
        'Content-Type: application/octet-stream; name="survey.bin"',
        'Content-Disposition: attachment; filename="survey.bin"',
        "Content-Transfer-Encoding: base64",
        "",
        attachment.toString("base64").replace(/.{76}/g, "$&\r\n"),
        "--b1--",
        "",
      ].join("\r\n"),
    ).toString("base64url"),
  });
  const app = await signIn();
  try {
    await app.waitUntil(`${rowCount} > 0`, "the inbox rows", 45_000);
    await chooseUndoSend(app, "Off");
    await openThread(app, threadId);
    await app.press("f");
    await app.waitForSelector(".compose-form");
    // About 14 MB of JSON at 300 KB/s: well over the 15 s a small request waits for its answer.
    await fake.addFault({ endpoint: "gmail.drafts.send", kind: "slow-upload", bytesPerSecond: 300 * 1024 });
    await app.press("dana@example.net", Key.TAB, Key.TAB, "FYI");
    await ctrlEnter(app);
    await app.waitUntil(
      "return !document.querySelector('.compose-form') || !!document.querySelector('.compose-error')",
      "the send to end",
      180_000,
    );
    assert.equal(await app.run("return document.querySelector('.compose-error')?.textContent ?? null"), null);
    const sends = await fake.requests({ endpoint: "gmail.drafts.send" });
    assert.deepEqual(sends.map((send) => [send.status, send.fault]), [[200, "slow-upload"]]);
    assert.ok(sends[0]!.body.length > attachment.length, "the forward carried the attachment");
  } finally {
    await app.stop();
  }
});

// The service sends the message and its answer is cut on the way back: the form comes back
// with the transport's error while the message is already out and its draft gone.
for (const next of ["the retry", "Escape"] as const) {
  test(`a send whose answer was cut: ${next} finds it in Sent, says Message sent and sends nothing more`, { timeout: 120_000 }, async () => {
    await clearStoredTokens();
    await fake.reset();
    const app = await signIn();
    try {
      await app.waitUntil(`${rowCount} > 0`, "the inbox rows", 45_000);
      await chooseUndoSend(app, "Off");
      await fake.addFault({ endpoint: "gmail.drafts.send", kind: "cut", count: 1 });
      await app.press("c");
      await app.waitForSelector(".compose-form");
      await app.press("dana@example.net", Key.TAB, "Budget", Key.TAB, "Here are the numbers.");
      await ctrlEnter(app);
      await app.waitUntil("return !!document.querySelector('.compose-error')", "the send's error", 20_000);
      assert.equal(await app.text(".compose-error"), "Load failed");
      if (next === "the retry") await ctrlEnter(app);
      else await app.press(Key.ESCAPE);
      await app.waitUntil(
        "return !document.querySelector('.compose-form') && document.querySelector('.toast-text')?.textContent === 'Message sent'",
        "the form closed as sent",
        20_000,
      );
      const sends = await fake.requests({ endpoint: "gmail.drafts.send" });
      assert.deepEqual(
        sends.map((send) => [send.status, send.fault ?? null]),
        next === "the retry" ? [[200, "cut"], [404, null]] : [[200, "cut"]],
      );
      const lookups = (await fake.requests({ endpoint: "gmail.messages.list" })).filter((request) => request.query.includes("rfc822msgid"));
      assert.equal(lookups.length, 1, "looked for in Sent once");
      // Nothing is left in Drafts: the found message is not saved again.
      const created = await fake.requests({ endpoint: "gmail.drafts.create" });
      assert.equal(created.filter((request) => request.status === 200).length, 1);
    } finally {
      await app.stop();
    }
  });
}

test("a draft deleted elsewhere while its form is open is saved anew at the next change, and Escape closes the form", { timeout: 120_000 }, async () => {
  await clearStoredTokens();
  await fake.reset();
  const app = await signIn();
  try {
    await app.waitUntil(`${rowCount} > 0`, "the inbox rows", 45_000);
    await app.press("c");
    await app.waitForSelector(".compose-form");
    await app.press("dana@example.net", Key.TAB, "Budget", Key.TAB, "First thoughts.");
    await app.waitUntil("return document.querySelector('.compose-draft-status')?.textContent === 'Draft saved'", "the first save", 10_000);
    // Another device deletes it.
    const token = (await fake.issueTokens()).access_token;
    const gmail = (path: string, init: RequestInit = {}) =>
      fetch(`${fake.gmailBase}/gmail/v1/users/me${path}`, { ...init, headers: { Authorization: `Bearer ${token}` } });
    const listed = (await (await gmail("/drafts")).json()) as { drafts?: { id: string }[] };
    assert.equal(listed.drafts?.length, 1);
    assert.equal((await gmail(`/drafts/${listed.drafts![0]!.id}`, { method: "DELETE" })).status, 204);
    await app.press(" More.");
    await app.waitUntil(
      "return (document.querySelector('.compose-draft-status')?.textContent ?? null) === 'Draft saved' && document.querySelectorAll('.compose-error').length === 0",
      "the save after the delete",
      10_000,
    );
    const updates = await fake.requests({ endpoint: "gmail.drafts.update" });
    assert.deepEqual(updates.map((request) => request.status), [404]);
    const now = (await (await gmail("/drafts")).json()) as { drafts?: { id: string }[] };
    assert.equal(now.drafts?.length, 1, "one draft again, made from the form");
    await app.press(Key.ESCAPE);
    await app.waitUntil(
      "return !document.querySelector('.compose-form') && document.querySelector('.toast-text')?.textContent === 'Draft saved'",
      "the form closed with its draft kept",
      10_000,
    );
  } finally {
    await app.stop();
  }
});
