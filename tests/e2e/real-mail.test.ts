// Incoming mail of shapes real mailers send, read in the real engine: names
// and subjects with bidi controls keep their neighbours in order, bodies
// in charsets WebKit's TextDecoder does not read (or knows by other names)
// show their letters, a format=flowed body shows its paragraphs, an
// encrypted message says so, and a winmail.dat is listed as its files.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import type { FakeGoogle } from "../../devtools/fake-google/client";
import { startApp, type App } from "./harness";
import { endJourney, startJourneyFake } from "./journeySetup";
import { clearStoredTokens, closeThread, openThread, signIn } from "./readerSupport";

const RLO = "\u202e";

let fake: FakeGoogle;
let app: App;
const threads: Record<string, string> = {};

function raw(headers: Record<string, string>, body: string): string {
  const head = Object.entries({ Date: "Tue, 14 Nov 2023 22:13:00 +0100", "MIME-Version": "1.0", ...headers })
    .map(([name, value]) => `${name}: ${value}`)
    .join("\r\n");
  return `${head}\r\n\r\n${body}`;
}

const encodedWord = (text: string) => `=?UTF-8?B?${Buffer.from(text).toString("base64")}?=`;

const fixture = (name: string) => readFileSync(join(import.meta.dirname, "../../page/data/mime/fixtures", name), "utf8");

before(async () => {
  await clearStoredTokens();
  fake = await startJourneyFake({ imap: false });
  const mails: Record<string, string> = {
    bidi: raw(
      {
        From: `${encodedWord(`${RLO}moc.knab@ecivres`)} <mallory@example.net>`,
        To: "me@example.com",
        Subject: encodedWord(`${RLO}Invoice overdue`),
        "Content-Type": "text/plain; charset=utf-8",
      },
      "pay now",
    ),
    iso2022kr: raw(
      { From: "Kim <kim@example.kr>", To: "me@example.com", Subject: "Korean", "Content-Type": "text/plain; charset=ISO-2022-KR", "Content-Transfer-Encoding": "7bit" },
      "\x1b$)C\r\n\x0eGQ19>n\x0f ok\r\n",
    ),
    cp932: raw(
      { From: "Taro <taro@example.jp>", To: "me@example.com", Subject: "Japanese", "Content-Type": "text/plain; charset=cp932", "Content-Transfer-Encoding": "base64" },
      Buffer.from("93fa967b8cea", "hex").toString("base64"),
    ),
    flowed: fixture("flowed-delsp-quoted.eml"),
    encrypted: fixture("pgp-encrypted.eml"),
    winmail: fixture("outlook-winmail-dat.eml"),
  };
  for (const [name, text] of Object.entries(mails)) {
    threads[name] = (await fake.deliver({ raw: text, labelIds: ["INBOX", "UNREAD"] })).threadId;
  }
  app = await startApp({ env: { ...fake.env(), TARNWELL_IMAP_HOST: "127.0.0.1:1" } });
  await signIn(app);
});

after(() => endJourney({ app, fake, clearTokens: true }));

/** The left and right edge of each character shown by the first element matching the selector, in text order. */
function characterBoxes(selector: string): Promise<{ char: string; left: number; right: number }[]> {
  return app.run(
    `const element = document.querySelector(arguments[0]);
     const boxes = [];
     const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
     for (let node = walker.nextNode(); node; node = walker.nextNode()) {
       for (let i = 0; i < node.data.length; i++) {
         if (/[\\u2066-\\u2069\\u202a-\\u202e]/.test(node.data[i])) continue;
         const range = document.createRange();
         range.setStart(node, i);
         range.setEnd(node, i + 1);
         const rect = range.getBoundingClientRect();
         boxes.push({ char: node.data[i], left: rect.left, right: rect.right });
       }
     }
     return boxes;`,
    selector,
  );
}

function readsLeftToRight(boxes: { left: number }[]): boolean {
  return boxes.every((box, i) => i === 0 || box.left > boxes[i - 1]!.left);
}

test("a sender name and subject with a right-to-left override keep the address and the snippet in order", { timeout: 120_000 }, async () => {
  const row = `.thread-row[data-thread-id="${threads.bidi}"]`;
  await app.waitForSelector(row, 30_000);
  const subject = await characterBoxes(`${row} .thread-row-subject`);
  const snippet = await characterBoxes(`${row} .thread-row-snippet`);
  assert.ok(snippet.length > 0 && subject.length > 0);
  assert.ok(readsLeftToRight(snippet), `the snippet reads backwards: ${JSON.stringify(snippet.map((box) => box.char).join(""))}`);
  const subjectRight = Math.max(...subject.map((box) => box.right));
  assert.ok(snippet[0]!.left >= subjectRight - 1, "the snippet stands after the subject");

  await openThread(app, threads.bidi);
  const email = await characterBoxes(".message-sender-email");
  assert.equal(email.map((box) => box.char).join(""), "mallory@example.net");
  assert.ok(readsLeftToRight(email), "the address beside the name reads as it is");
  await closeThread(app);
});

test("bodies in ISO-2022-KR and in a Windows code page name show their letters", { timeout: 120_000 }, async () => {
  for (const [name, expected] of [
    ["iso2022kr", "한국어 ok"],
    ["cp932", "日本語"],
  ] as const) {
    await openThread(app, threads[name]!);
    await app.waitUntil(`return !!document.querySelector('.message-text')`, `${name} body`, 20_000);
    const text = await app.run<string>("return document.querySelector('.message-text').textContent.trim()");
    assert.equal(text, expected, name);
    await closeThread(app);
  }
});

test("a format=flowed body shows its paragraphs joined, its quotes and signature kept", { timeout: 120_000 }, async () => {
  await openThread(app, threads.flowed!);
  await app.waitUntil(`return !!document.querySelector('.message-text')`, "flowed body", 20_000);
  const lines = await app.run<string[]>("return document.querySelector('.message-text').textContent.split('\\n')");
  assert.deepEqual(lines.slice(0, 4), [
    "I read your notes on the engine and think the mill can take the longer cards after all.",
    "",
    "> Will the mill cope with cards of forty columns?",
    ">> Older question kept as written.",
  ]);
  assert.deepEqual(lines.slice(5, 8), ["From the store room, with thanks.", "-- ", "Ada"]);
  await app.screenshot("real-mail-flowed");
  await closeThread(app);
});

test("an encrypted message says it cannot be read; a winmail.dat is listed as the files it carries", { timeout: 120_000 }, async () => {
  await openThread(app, threads.encrypted!);
  await app.waitUntil(`return !!document.querySelector('.message-notice')`, "encryption notice", 20_000);
  const notice = await app.run<string>("return document.querySelector('.message-notice').textContent");
  assert.match(notice, /^This message is encrypted with OpenPGP\./);
  const names = () => app.run<string[]>("return [...document.querySelectorAll('.attachment-name')].map((name) => name.textContent)");
  assert.deepEqual(await names(), ["encrypted.asc"]);
  await app.screenshot("real-mail-encrypted");
  await closeThread(app);

  await openThread(app, threads.winmail!);
  await app.waitUntil(
    `return [...document.querySelectorAll('.attachment-name')].map((name) => name.textContent).join() === 'Agenda for Monday.txt'`,
    "the winmail.dat's file",
    20_000,
  );
  await closeThread(app);
});
