// The desktop's side of the app: one instance per session, mailto: links from a second
// launch handed to the running window (signed out and signed in), and the zoom keys.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import type { FakeGoogle } from "../../devtools/fake-google/client";
import { App, Key, PlainLaunch, clearStoredTokens, startApp } from "./harness";
import { endJourney, startJourneyFake } from "./journeySetup";
import { signIn } from "./readerSupport";

let fake: FakeGoogle;
let app: App;

before(async () => {
  fake = await startJourneyFake({ demo: true, imap: false });
  await clearStoredTokens();
  app = await startApp({ env: { ...fake.env(), TARNWELL_IMAP_HOST: "127.0.0.1:1" } });
});

after(() => endJourney({ app, fake }));

/** Runs `tarnwell ARGS` beside the running app; it must hand over and end by itself. */
async function secondLaunch(args: string[]): Promise<{ status: number | null; ms: number; stderr: string }> {
  const started = Date.now();
  const launch = PlainLaunch.start(app.home, args, fake.env());
  try {
    const status = await launch.exitStatus(20_000);
    return { status, ms: Date.now() - started, stderr: launch.stderr.join("") };
  } finally {
    launch.kill();
  }
}

// A WebDriver key chord does not hold Ctrl for the key, so it is held and released by hand.
const withCtrl = (key: string) => app.driver.actions({ async: true }).keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();

const composeFields = (app: App) =>
  app.run<Record<string, string>>(`
    const fields = {};
    for (const field of document.querySelectorAll(".compose-form .compose-field")) fields[field.getAttribute("aria-label")] = field.value;
    return fields;`);

test("a mailto: link from a second launch while signed out opens the form after sign-in", async () => {
  await app.waitForSelector(".sign-in-button", 30_000);
  const link =
    "mailto:ada@example.org?subject=Hi%20there&cc=bob@example.org&body=Line%20one%0D%0ALine%20two" +
    "&from=evil@example.org&X-Custom=1&bcc=carol@example.org%0D%0ABcc:%20mallory@example.org";
  const second = await secondLaunch([link]);
  assert.equal(second.status, 0, second.stderr);
  console.log(`second launch handed the link over and exited after ${second.ms} ms`);
  // Still the sign-in screen: the link waits.
  assert.ok(await app.run<boolean>("return !!document.querySelector('.sign-in-button')"));
  await signIn(app);
  await app.waitForSelector(".compose-form", 20_000);
  assert.deepEqual(await composeFields(app), {
    To: "ada@example.org",
    Cc: "bob@example.org",
    Bcc: "carol@example.org Bcc: mallory@example.org",
    Subject: "Hi there",
    Message: "Line one\nLine two",
  });
  assert.ok(!(await app.text(".compose-form")).includes("evil@example.org"));
  await app.screenshot("desktop-mailto-form");
});

test("a link while signed in replaces the clean form at once; a plain second launch only raises the window", async () => {
  await app.press(Key.ESCAPE);
  await app.waitUntil("return !document.querySelector('.compose-form')", "the form to close");
  const second = await secondLaunch(["MAILTO:grace@example.org?subject=Second"]);
  assert.equal(second.status, 0, second.stderr);
  await app.waitForSelector(".compose-form", 20_000);
  const fields = await composeFields(app);
  assert.equal(fields.To, "grace@example.org");
  assert.equal(fields.Subject, "Second");
  assert.equal(fields.Cc, undefined);
  // The cursor waits in the first empty field.
  assert.equal(await app.run<string>("return document.activeElement.getAttribute('aria-label')"), "Message");

  const plain = await secondLaunch([]);
  assert.equal(plain.status, 0, plain.stderr);
  assert.deepEqual(await composeFields(app), fields);

  const refused = await secondLaunch(["https://example.org/"]);
  assert.equal(refused.status, 101);
  assert.match(refused.stderr, /unknown argument https:\/\/example\.org\//);
  await app.press(Key.ESCAPE);
});

test("Ctrl+= / Ctrl+- / Ctrl+0 zoom the page, and the settings view shows the level", async () => {
  await app.waitUntil("return !document.querySelector('.compose-form')", "the form to close");
  const width = () => app.run<number>("return document.documentElement.clientWidth");
  const stored = () => app.run<number | undefined>("return JSON.parse(localStorage.getItem('inbox-settings') ?? '{}').zoom");
  const atHundred = await width();
  await withCtrl("=");
  await app.waitUntil(`return document.documentElement.clientWidth < ${atHundred - 50}`, "the page to zoom in");
  assert.equal(await stored(), 110);
  const ratio = atHundred / (await width());
  assert.ok(Math.abs(ratio - 1.1) < 0.02, `width ratio ${ratio}`);
  await withCtrl("-");
  await withCtrl("-");
  await app.waitUntil(`return document.documentElement.clientWidth > ${atHundred + 50}`, "the page to zoom out");
  assert.equal(await stored(), 90);
  await withCtrl("k");
  await app.waitForSelector("[data-testid=command-palette] input");
  await app.press("Settings", Key.ENTER);
  await app.waitForSelector(".settings-zoom-level");
  assert.equal(await app.text(".settings-zoom-level"), "90 %");
  await app.screenshot("desktop-zoom-90");
  await withCtrl("0");
  await app.waitUntil(`return document.documentElement.clientWidth === ${atHundred}`, "the page at 100 %");
  assert.equal(await app.text(".settings-zoom-level"), "100 %");
});
