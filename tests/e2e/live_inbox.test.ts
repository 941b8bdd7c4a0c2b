// The live inbox in the real app against a fake Google of its own: unread counts in the
// sidebar that follow reads and archives at once, and a desktop notification for mail
// that arrives over IMAP IDLE while the window is not focused, which reaches the rig's
// session-bus notification service and opens its thread when clicked.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFile } from "node:fs/promises";
import { promisify } from "node:util";
import type { FakeGoogle } from "../../devtools/fake-google/client";
import { gmail } from "../../devtools/fake-google/testing";
import { type App, Key, clearStoredTokens, startApp, unfocusAllWindows } from "./harness";
import { endJourney, startJourneyFake } from "./journeySetup";

const run = promisify(execFile);

let fake: FakeGoogle;

before(async () => {
  // The rig's keyring is shared by the suite's files: start signed out whatever ran before.
  await clearStoredTokens();
  fake = await startJourneyFake({ demo: true });
});

after(() => endJourney({ fake }));

interface Notice {
  id: number;
  summary: string;
  body: string;
  actions: Record<string, string>;
  hints: Record<string, unknown>;
}

async function notices(): Promise<Notice[]> {
  const log = process.env.TARNWELL_TEST_NOTIFICATIONS_LOG;
  assert.ok(log, "the rig's notification service is not running (run under scripts/with-rig)");
  const text = await readFile(log, "utf8");
  return text.split("\n").filter((line) => line !== "").map((line) => JSON.parse(line) as Notice);
}

async function click(notice: Notice): Promise<void> {
  await run("gdbus", ["call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
    "/org/freedesktop/Notifications", "--method", "org.tarnwell.RigNotifications.Activate", String(notice.id), "default"]);
}

async function serverUnread(label: string): Promise<number> {
  const { access_token } = await fake.issueTokens();
  const answer = (await (await gmail(fake, access_token, `/labels/${label}`)).json()) as { threadsUnread: number };
  return answer.threadsUnread;
}

/** The count beside a sidebar row, or null when it shows none. */
const sidebarCount = (app: App, name: string) =>
  app.run<string | null>(
    `const row = [...document.querySelectorAll(".sidebar-row")]
       .find((r) => r.querySelector(".sidebar-row-text")?.textContent === arguments[0]);
     return row?.querySelector(".sidebar-row-count")?.textContent ?? null;`,
    name,
  );

const hasFocus = (app: App) => app.run<boolean>("return document.hasFocus();");

async function sleep(ms: number): Promise<void> {
  await new Promise((resolve) => setTimeout(resolve, ms));
}

async function waitForNotices(count: number, timeoutMs = 20_000): Promise<Notice[]> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const all = await notices();
    if (all.length >= count) return all;
    if (Date.now() > deadline) assert.fail(`expected ${count} notifications, saw ${JSON.stringify(all)}`);
    await sleep(100);
  }
}

test("unread counts follow reads and archives; new mail while away is announced and opens on click", { timeout: 300_000 }, async () => {
  const already = (await notices()).length;
  const app = await startApp({ env: fake.env() });
  try {
    await app.waitForSelector(".sign-in-button");
    await app.run("document.querySelector('.sign-in-button').click();");
    await app.waitUntil("return document.querySelectorAll('.thread-row').length > 0", "inbox rows", 30_000);
    await fake.control("POST", "/imap/wait-idling", { count: 1, timeoutMs: 20_000 });

    // Counts from the server, for the Inbox and a category.
    const inboxUnread = await serverUnread("INBOX");
    assert.ok(inboxUnread > 2, `the demo inbox has ${inboxUnread} unread threads`);
    await app.waitUntil(`return ${JSON.stringify(String(inboxUnread))} === (${sidebarCountScript("Inbox")})`, "the Inbox count");
    const social = await serverUnread("CATEGORY_SOCIAL");
    assert.equal(await sidebarCount(app, "Social"), social > 0 ? social.toLocaleString("en-US") : null);
    await app.screenshot("live-inbox-counts");

    // Reading the first unread row takes one off the Inbox at once, before any refresh.
    const firstUnread = await app.run<number>(
      "return [...document.querySelectorAll('.thread-row')].findIndex((row) => row.querySelector('.thread-row-subject.unread') !== null);",
    );
    assert.ok(firstUnread >= 0, "an unread row in the list");
    for (let i = 0; i < firstUnread; i++) await app.press("j");
    await app.press(Key.ENTER);
    await app.waitUntil(`return ${JSON.stringify(String(inboxUnread - 1))} === (${sidebarCountScript("Inbox")})`, "the count after a read", 2_000);
    await app.press(Key.ESCAPE);

    // Archiving an unread row takes one more off.
    const nextUnread = await app.run<number>(
      "return [...document.querySelectorAll('.thread-row')].findIndex((row) => row.querySelector('.thread-row-subject.unread') !== null);",
    );
    const selected = await app.run<number>(
      "return [...document.querySelectorAll('.thread-row')].findIndex((row) => row.classList.contains('selected'));",
    );
    for (let i = selected; i < nextUnread; i++) await app.press("j");
    for (let i = selected; i > nextUnread; i--) await app.press("k");
    await app.press("e");
    await app.waitUntil(`return ${JSON.stringify(String(inboxUnread - 2))} === (${sidebarCountScript("Inbox")})`, "the count after an archive", 2_000);
    // And the server agrees once the requests are through.
    for (let i = 0; i < 50 && (await serverUnread("INBOX")) !== inboxUnread - 2; i++) await sleep(100);
    assert.equal(await serverUnread("INBOX"), inboxUnread - 2);

    // Nothing was announced for the mail there at start, and nothing while the window has the focus.
    assert.equal(await hasFocus(app), true);
    await fake.deliver({ from: "Ines Moreau <ines@example.org>", subject: "Seen on screen", text: "hi" });
    await waitForRow(app, "Seen on screen");
    await sleep(2_500);
    assert.deepEqual((await notices()).slice(already), []);

    // Away from the window: one delivery, one notification with the sender over the subject.
    await unfocusAllWindows();
    await app.waitUntil("return !document.hasFocus()", "the window to lose the focus", 5_000);
    const delivered = await fake.deliver({ from: "Ada Lovelace <ada@example.org>", subject: "Tea & <b>cake</b> at four", text: "Shall we?" });
    const [notice] = (await waitForNotices(already + 1)).slice(already);
    assert.equal(notice!.summary, "Ada Lovelace");
    // The rig's service reads markup in bodies, as many desktops' do: the subject arrives as text.
    assert.equal(notice!.body, "Tea &amp; &lt;b&gt;cake&lt;/b&gt; at four");
    assert.deepEqual(notice!.actions, { default: "" });
    assert.equal(notice!.hints["desktop-entry"], "com.larkspindle.inbox");
    // The Inbox count took the new thread in.
    await app.waitUntil(`return ${JSON.stringify(String(inboxUnread))} === (${sidebarCountScript("Inbox")})`, "the count after two arrivals", 20_000);

    // A click raises the window and opens the thread.
    await click(notice!);
    await app.waitUntil("return document.hasFocus()", "the window to come back", 5_000);
    await app.waitForText("Shall we?", 20_000);
    const open = await app.run<string>("return document.querySelector('.thread-row.selected')?.dataset.threadId ?? '';");
    assert.equal(open, delivered.threadId);
    await app.screenshot("live-inbox-notification-opened");

    // The window's title stays the product name through all of it.
    assert.deepEqual(await app.windowTitles(), ["Tarnwell"]);

    // With the setting off, nothing is announced.
    await app.press(Key.ESCAPE);
    // A WebDriver key chord does not hold Ctrl for the "k", so it is held and released by hand.
    await app.driver.actions({ async: true }).keyDown(Key.CONTROL).sendKeys("k").keyUp(Key.CONTROL).perform();
    await app.waitForSelector("[data-testid=command-palette] input");
    await app.press("Settings");
    await app.waitUntil(
      "return document.querySelector('.overlay-row.highlighted')?.textContent === 'Settings'",
      "the highlighted command Settings",
      10_000,
    );
    await app.press(Key.ENTER);
    await app.waitForSelector(".settings-view");
    await app.run(
      `[...document.querySelectorAll(".settings-option")].find((b) => b.textContent === "Off").click();`,
    );
    const stored = await app.run<string>("return localStorage.getItem('inbox-settings');");
    assert.equal(JSON.parse(stored).notifications, false);
    const before = (await notices()).length;
    await unfocusAllWindows();
    await app.waitUntil("return !document.hasFocus()", "the window to lose the focus", 5_000);
    await fake.deliver({ from: "Bo <bo@example.org>", subject: "Quietly", text: "x" });
    await app.run("document.querySelector('.settings-back')?.click();");
    await waitForRow(app, "Quietly");
    await sleep(2_500);
    assert.equal((await notices()).length, before);
  } finally {
    await app.stop();
  }
});

/** Waits until a row of the list shows the subject (it may be scrolled out of view). */
async function waitForRow(app: App, subject: string): Promise<void> {
  await app.waitUntil(
    `return [...document.querySelectorAll(".thread-row")].some((row) => row.textContent.includes(${JSON.stringify(subject)}))`,
    `a row for "${subject}"`,
    20_000,
  );
}

function sidebarCountScript(name: string): string {
  return `[...document.querySelectorAll(".sidebar-row")]
    .find((r) => r.querySelector(".sidebar-row-text")?.textContent === ${JSON.stringify(name)})
    ?.querySelector(".sidebar-row-count")?.textContent ?? null`;
}
