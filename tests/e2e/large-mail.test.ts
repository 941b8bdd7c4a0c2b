// Large newsletters in the real app, in the shapes they take: the first screen
// shows the clipped body from the start of the answer, whose request is
// cancelled there; the parts after the body (a PDF, the inline image the HTML
// shows) come from a second read once that screen is drawn, and the whole
// thread only with Show all.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import type { FakeGoogle } from "../../devtools/fake-google/client";
import { largeMail } from "../../devtools/fake-google/largeMail";
import { startApp, type App } from "./harness";
import { endJourney, startJourneyFake } from "./journeySetup";
import { clearStoredTokens, closeThread, inFrame, openThread, signIn, sleep } from "./readerSupport";

// Over a million units of HTML, under the size a test can wait for at ease.
const BYTES = 2_000_000;

let fake: FakeGoogle;
let app: App;
const threads = new Map<string, string>();

before(async () => {
  await clearStoredTokens();
  fake = await startJourneyFake({ imap: false });
  const date = Date.parse("2026-03-02T09:00:00Z");
  for (const [i, shape] of (["mixed", "related", "utf8"] as const).entries()) {
    const raw = largeMail(shape, BYTES, date + i * 60_000);
    threads.set(shape, (await fake.deliver({ raw: Buffer.from(raw).toString("base64url") })).threadId);
  }
  app = await startApp({ env: { ...fake.env(), TARNWELL_IMAP_HOST: "127.0.0.1:1" } });
  await signIn(app);
});

after(async () => {
  await endJourney({ app, appStopped: false, fake, clearTokens: true });
});

const fullReads = async (threadId: string) => (await fake.requests({ endpoint: "gmail.threads.get" })).filter((r) => r.path.endsWith(`/threads/${threadId}`) && r.query.includes("format=full")).length;

async function until<T>(read: () => Promise<T>, done: (value: T) => boolean, what: string): Promise<T> {
  const deadline = Date.now() + 30_000;
  for (;;) {
    const value = await read().catch(() => undefined as T);
    if (done(value)) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

async function openClipped(threadId: string): Promise<void> {
  await openThread(app, threadId);
  await app.waitForSelector('iframe[title="Email content"]', 30_000);
  const notice = await app.run<string>("return document.querySelector('.message-clipped')?.textContent ?? ''");
  assert.equal(notice.replace(/\s+/g, " ").trim(), "This message is large — Show all");
}

test("a newsletter with a PDF after its alternatives: the first screen, then the PDF listed, and the whole only with Show all", { timeout: 120_000 }, async () => {
  const threadId = threads.get("mixed")!;
  await openClipped(threadId);
  const listed = await until(
    () => app.run<string[]>("return [...document.querySelectorAll('.attachment-open')].map((b) => b.textContent)"),
    (names) => names?.length === 1,
    "the PDF to be listed",
  );
  assert.match(listed[0]!, /harbour-minutes\.pdf/);
  assert.equal(await fullReads(threadId), 2, "the first read stops at the first screen, the second reads the parts after it");
  assert.ok(await app.run<boolean>("return !!document.querySelector('.message-clipped')"), "the body stays clipped");
  await (await app.waitForSelector(".message-show-all")).click();
  await until(() => app.run<unknown>("return document.querySelector('.message-clipped')"), (clipped) => clipped === null, "the whole body");
  assert.equal(await fullReads(threadId), 3);
  await app.screenshot("large-mail-mixed");
  await closeThread(app);
});

test("a newsletter whose HTML shows an inline image: the image comes into the first screen's frame", { timeout: 120_000 }, async () => {
  await openClipped(threads.get("related")!);
  const src = await until(() => inFrame<string>(app, "return document.querySelector('img')?.src ?? ''"), (value) => !!value?.startsWith("data:image/png;base64,"), "the inline image");
  assert.ok(src.length > 1000);
  assert.deepEqual(await app.run<string[]>("return [...document.querySelectorAll('.attachment-open')].map((b) => b.textContent)"), [], "the inline image is not listed as a file");
  await closeThread(app);
});

test("a newsletter with letters beyond ASCII from its first line shows them on its first screen", { timeout: 120_000 }, async () => {
  await openClipped(threads.get("utf8")!);
  assert.equal(await inFrame<string>(app, "return document.querySelector('h1').textContent"), "Hafenbericht — Grüße aus Kiel");
  await closeThread(app);
});
