// Files in the compose form of the real app: chosen through the file input
// (WebKitWebDriver hands the chooser its files), one removed again, and the
// message the stand-in received through the upload face read back by
// Python's `email`; a draft whose added file was saved survives a killed app
// and is sent with it.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import type { FakeGoogle } from "../../devtools/fake-google/client";
import { parseWithPython } from "../../page/testing/pythonEmail";
import { Key, startApp, type App } from "./harness";
import { endJourney, startJourneyFake } from "./journeySetup";
import { chooseUndoSend, clearStoredTokens, ctrlEnter, signIn, sleep } from "./readerSupport";

const PNG = Buffer.from("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d4944415478da63f8ffff3f0005fe02fea7d605a40000000049454e44ae426082", "hex");
// Bytes of every value, so that any re-encoding on the way would show; large
// enough that the message goes up through the upload face.
const BINARY = Buffer.from(Array.from({ length: 400_000 }, (_, i) => (i * 131 + (i >> 8)) % 256));

let fake: FakeGoogle;
let app: App;
let folder: string;

before(async () => {
  await clearStoredTokens();
  folder = await mkdtemp(path.join(tmpdir(), "tarnwell-files-"));
  await writeFile(path.join(folder, "chart.png"), PNG);
  await writeFile(path.join(folder, "Kostenübersicht März.bin"), BINARY);
  fake = await startJourneyFake({ imap: false });
  // A row to sign in to.
  await fake.deliver({ raw: Buffer.from(["From: Jo <jo@example.net>", "To: me@example.com", "Subject: Figures", "", "Send me the figures?"].join("\r\n")).toString("base64url") });
  app = await startApp({ env: { ...fake.env(), TARNWELL_IMAP_HOST: "127.0.0.1:1" } });
  await signIn(app);
  await chooseUndoSend(app, "Off");
});

after(async () => {
  await endJourney({ app, fake, clearTokens: true });
  await rm(folder, { recursive: true, force: true });
});

async function lastSeq(): Promise<number> {
  return (await fake.requests()).at(-1)?.seq ?? 0;
}

async function sentRaw(since: number): Promise<string> {
  for (let i = 0; i < 300; i++) {
    const [request] = (await fake.requests({ since })).filter((r) => r.endpoint === "gmail.messages.send" || r.endpoint === "gmail.drafts.send");
    if (request?.path.startsWith("/upload/")) {
      // multipart/related: the metadata, then the message itself.
      const media = request.body.indexOf("Content-Type: message/rfc822\r\n\r\n");
      return request.body.slice(media + "Content-Type: message/rfc822\r\n\r\n".length, request.body.lastIndexOf("\r\n--"));
    }
    if (request) {
      const body = JSON.parse(request.body) as { raw?: string; message?: { raw: string } };
      return Buffer.from(body.message?.raw ?? body.raw ?? "", "base64url").toString("latin1");
    }
    await sleep(100);
  }
  throw new Error("nothing was sent");
}

const chipNames = () => app.run<string[]>("return [...document.querySelectorAll('.compose-attachment-name')].map((e) => e.textContent)");

/** Hands the form's file input the files, as the chooser would. */
async function chooseFiles(...names: string[]): Promise<void> {
  const input = await app.find(".compose-file-input");
  await input.sendKeys(names.map((name) => path.join(folder, name)).join("\n"));
}

test("two files chosen, one removed with Delete: the message carries the other, its exact bytes", { timeout: 120_000 }, async () => {
  await app.press("c");
  await app.waitForSelector(".compose-form");
  await app.press("dana@example.net");
  await chooseFiles("chart.png", "Kostenübersicht März.bin");
  await app.waitUntil("return document.querySelectorAll('.compose-attachment').length === 2", "two chips");
  assert.deepEqual(await chipNames(), ["chart.png", "Kostenübersicht März.bin"]);
  await app.screenshot("compose-two-files");
  await app.run("document.querySelector('.compose-attachment').focus();");
  await app.press(Key.DELETE);
  await app.waitUntil("return document.querySelectorAll('.compose-attachment').length === 1", "one chip left");
  assert.deepEqual(await chipNames(), ["Kostenübersicht März.bin"]);
  const since = await lastSeq();
  await ctrlEnter(app);
  const parsed = parseWithPython(await sentRaw(since));
  const [send] = (await fake.requests({ since })).filter((r) => r.endpoint === "gmail.drafts.send");
  assert.deepEqual([send?.path, send?.status], ["/upload/gmail/v1/users/me/drafts/send", 200]);
  assert.deepEqual(parsed.defects, []);
  const files = parsed.parts.filter((part) => part.filename !== null);
  assert.deepEqual(
    files.map((file) => [file.type, file.filename, file.hex]),
    [["application/octet-stream", "Kostenübersicht März.bin", BINARY.toString("hex")]],
  );
  await app.waitUntil("return !document.querySelector('.compose-form')", "the form to close");
});

test("a draft holding an added file survives a killed app and is sent with the file", { timeout: 180_000 }, async () => {
  const started = await lastSeq();
  await app.press("c");
  await app.waitForSelector(".compose-form");
  await app.press("eve@example.net", Key.TAB, "Chart draft");
  await chooseFiles("chart.png");
  await app.waitUntil("return document.querySelectorAll('.compose-attachment').length === 1", "the chip");
  // Two seconds after the last change the draft is saved, the file in it.
  for (let i = 0; i < 100 && (await fake.requests({ endpoint: "gmail.drafts.create", since: started })).length === 0; i++) await sleep(100);
  await app.waitForText("Draft saved");
  process.kill(await app.appPid(), "SIGKILL");
  await app.stop();

  app = await startApp({ env: { ...fake.env(), TARNWELL_IMAP_HOST: "127.0.0.1:1" } });
  await signIn(app);
  await chooseUndoSend(app, "Off");
  await app.press("g", "d");
  await app.waitUntil("return [...document.querySelectorAll('.thread-row')].some((row) => row.textContent.includes('Chart draft'))", "the draft's row");
  await app.run("[...document.querySelectorAll('.thread-row')].find((row) => row.textContent.includes('Chart draft')).click();");
  await app.waitForSelector(".compose-form");
  await app.waitUntil("return document.querySelectorAll('.compose-attachment').length === 1", "the draft's file");
  assert.deepEqual(await chipNames(), ["chart.png"]);
  const since = await lastSeq();
  await ctrlEnter(app);
  const parsed = parseWithPython(await sentRaw(since));
  const file = parsed.parts.find((part) => part.filename !== null);
  assert.deepEqual([file?.type, file?.filename, file?.hex], ["image/png", "chart.png", PNG.toString("hex")]);
  assert.equal((await fake.requests({ endpoint: "gmail.drafts.send", since })).length, 1);
  await app.press("g", "i");
});
