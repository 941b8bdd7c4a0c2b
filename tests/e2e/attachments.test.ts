// Attachments in the real app: a mail whose HTML shows a cid: image and which
// carries a PDF. The image is drawn in the frame from a data: URL (the frame's
// policy admits nothing else for it), the attachment is listed without being
// fetched, and "Save" goes through the host's save dialog, which the app
// answers with the test's folder under --automation, and writes the very bytes
// of the attachments endpoint there.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import type { FakeGoogle } from "../../devtools/fake-google/client";
import { By, startApp, type App } from "./harness";
import { endJourney, startJourneyFake } from "./journeySetup";
import { clearStoredTokens, inFrame, openThread, signIn } from "./readerSupport";

// A 2x2 PNG, and a PDF with bytes that are not text.
const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==";
const PDF = Buffer.concat([Buffer.from("%PDF-1.4\n%"), Buffer.from([0xe2, 0xe3, 0xcf, 0xd3]), Buffer.from("\n" + "0".repeat(300_000) + "\n%%EOF\n")]);

function wrap(base64: string): string {
  return base64.match(/.{1,76}/g)!.join("\r\n");
}

const raw = [
  "From: =?ISO-8859-1?Q?J=F6rg_M=FCller?= <joerg@example.de>",
  "To: me@example.com",
  "Subject: =?ISO-8859-1?Q?Bericht_f=FCr_M=E4rz?=",
  "MIME-Version: 1.0",
  'Content-Type: multipart/mixed; boundary="mix"',
  "",
  "--mix",
  'Content-Type: multipart/related; boundary="rel"',
  "",
  "--rel",
  "Content-Type: text/html; charset=iso-8859-1",
  "Content-Transfer-Encoding: quoted-printable",
  "",
  '<p id=3D"greeting">Gr=FC=DFe aus K=F6ln</p><img id=3D"logo" src=3D"cid:logo@example.de" alt=3D"logo">',
  "--rel",
  'Content-Type: image/png; name="logo.png"',
  "Content-ID: <logo@example.de>",
  'Content-Disposition: inline; filename="logo.png"',
  "Content-Transfer-Encoding: base64",
  "",
  wrap(PNG),
  "--rel--",
  "--mix",
  'Content-Type: application/pdf; name="report.pdf"',
  'Content-Disposition: attachment; filename="report.pdf"',
  "Content-Transfer-Encoding: base64",
  "",
  wrap(PDF.toString("base64")),
  "--mix--",
  "",
].join("\r\n");

let fake: FakeGoogle;
let app: App;
let appStopped = false;
let saveDir: string;
let threadId: string;

before(async () => {
  await clearStoredTokens();
  saveDir = await mkdtemp(path.join(os.tmpdir(), "tarnwell-saves-"));
  fake = await startJourneyFake({ imap: false });
  threadId = (await fake.deliver({ raw: Buffer.from(raw).toString("base64url") })).threadId;
  app = await startApp({ env: { ...fake.env(), TARNWELL_IMAP_HOST: "127.0.0.1:1", TARNWELL_AUTOMATION_SAVE_DIR: saveDir } });
  await signIn(app);
});

after(async () => {
  await endJourney({ app, appStopped, fake, clearTokens: true });
  await rm(saveDir, { recursive: true, force: true });
});

test("a mail with a cid image and an attachment: the image shows, the attachment saves", { timeout: 120_000 }, async () => {
  const since = (await fake.requests()).length;
  await openThread(app, threadId);
  await app.waitForSelector('iframe[title="Email content"]', 30_000);
  assert.equal(await app.run<string>("return document.querySelector('.message-sender-name').textContent"), "Jörg Müller");
  assert.equal(await app.run<string>("return document.querySelector('.reader-subject').textContent"), "Bericht für März");

  const image = await inFrame<{ src: string; width: number; text: string }>(
    app,
    "var img = document.getElementById('logo'); return { src: img.src, width: img.naturalWidth, text: document.getElementById('greeting').textContent };",
  );
  assert.equal(image.text, "Grüße aus Köln");
  assert.match(image.src, /^data:image\/png;base64,/);
  assert.equal(image.width, 2, "the inline image did not decode in the frame");

  const listed = await app.run<string[]>("return [...document.querySelectorAll('.attachment-open')].map((b) => b.textContent)");
  assert.deepEqual(listed, ["PDFreport.pdf293 KB"]);
  const fetched = (await fake.requests({ endpoint: "gmail.messages.attachments.get" })).filter((r) => r.seq > since);
  assert.equal(fetched.length, 1, "only the inline image is fetched before anything is asked for");
  await app.screenshot("reader-attachments");

  await app.driver.findElement(By.css(".attachment-save")).click();
  await app.waitUntil("return document.querySelector('.attachment-status')?.textContent === 'Saved as report.pdf'", "the save to finish");
  const saved = await readFile(path.join(saveDir, "report.pdf"));
  assert.ok(saved.equals(PDF), "the saved file differs from the attachment");
  const after = (await fake.requests({ endpoint: "gmail.messages.attachments.get" })).filter((r) => r.seq > since);
  assert.equal(after.length, 2);
  await app.screenshot("reader-attachment-saved");
});

test("without the automation folder the host shows its save dialog; closing it cancels the save", { timeout: 120_000 }, async () => {
  // One instance per session: the first app goes before this one starts.
  await app.stop();
  appStopped = true;
  const plain = await startApp({ env: { ...fake.env(), TARNWELL_IMAP_HOST: "127.0.0.1:1" } });
  try {
    await signIn(plain);
    // The driver waits on this script until the dialog answers; the windows are read from X meanwhile.
    const answer = plain.invoke("choose_save_path", { fileName: "report.pdf" });
    const deadline = Date.now() + 20_000;
    while (!(await plain.windowTitles()).includes("Save Attachment")) {
      if (Date.now() > deadline) assert.fail(`no save dialog; windows: ${JSON.stringify(await plain.windowTitles())}`);
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    await plain.closeWindowTitled("Save Attachment");
    assert.deepEqual(await answer, { value: null });
    assert.ok(!(await plain.windowTitles()).includes("Save Attachment"));
  } finally {
    await plain.stop();
  }
});
