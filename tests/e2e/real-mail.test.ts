// Incoming mail of shapes real mailers send, read in the real engine: names
// and subjects with bidi controls keep their neighbours in order, and bodies
// in charsets WebKit's TextDecoder does not read (or knows by other names)
// show their letters.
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
