// Selecting a mail's text from the keyboard with a non-Latin layout: the mail
// frame hands every key to the page except Ctrl+C and Ctrl+A, which the engine
// takes by the physical key (Ctrl+ф on Russian is Ctrl+A), so the frame must
// let them through by that key too.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import path from "node:path";
import type { FakeGoogle } from "../../devtools/fake-google/client";
import { startApp, type App } from "./harness";
import { endJourney, startJourneyFake } from "./journeySetup";
import { clearStoredTokens, inFrame, openThread, signIn, sleep } from "./readerSupport";

const run = promisify(execFile);
const x11 = path.join(import.meta.dirname, "x11.py");
const raw = [
  "From: Jo <jo@example.net>",
  "To: me@example.com",
  "Subject: Copy me",
  "MIME-Version: 1.0",
  "Content-Type: text/html; charset=utf-8",
  "",
  "<p>Some text to select.</p><p>Second line.</p>",
].join("\r\n");

let fake: FakeGoogle;
let app: App;
let threadId: string;

before(async () => {
  await clearStoredTokens();
  fake = await startJourneyFake({ imap: false });
  threadId = (await fake.deliver({ raw: Buffer.from(raw).toString("base64url") })).threadId;
  app = await startApp({ env: { ...fake.env(), TARNWELL_IMAP_HOST: "127.0.0.1:1" } });
  await signIn(app);
});

after(async () => {
  await run("setxkbmap", ["-layout", "us"]);
  await endJourney({ app, fake, clearTokens: true });
});

async function selectAllInFrameWith(layout: string, at: { x: number; y: number }): Promise<string> {
  await run("setxkbmap", ["-layout", layout]);
  try {
    await run("python3", [x11, "click", "Tarnwell", String(Math.round(at.x)), String(Math.round(at.y))]);
    await sleep(300);
    await inFrame(app, "window.getSelection().removeAllRanges(); return null;");
    await app.driver.switchTo().defaultContent();
    // Ctrl with the physical A key: "ф" in the Russian group.
    await run("python3", [x11, "type", "Tarnwell", "50", "ctrl+a"]);
    await sleep(500);
    const selected = await inFrame<string>(app, "return window.getSelection().toString();");
    await app.driver.switchTo().defaultContent();
    return selected;
  } finally {
    await run("setxkbmap", ["-layout", "us"]);
  }
}

test("Ctrl+A in a mail selects its text on a US and on a Russian layout", { timeout: 120_000 }, async () => {
  await openThread(app, threadId);
  await app.waitForSelector('iframe[title="Email content"]', 30_000);
  await app.waitUntil("return document.querySelector('iframe[title=\"Email content\"]').getBoundingClientRect().height > 20", "the mail drawn");
  const at = await app.run<{ x: number; y: number }>(
    "const r = document.querySelector('iframe[title=\"Email content\"]').getBoundingClientRect(); return { x: r.left + 20, y: r.top + 10 };",
  );
  for (const layout of ["us", "ru,us"]) {
    const selected = await selectAllInFrameWith(layout, at);
    assert.match(selected, /Some text to select\.\s+Second line\./, `Ctrl+A with the ${layout} layout`);
  }
});
