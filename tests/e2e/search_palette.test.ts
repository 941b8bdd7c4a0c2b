// Search, the command palette and the settings view in the real app against the demo back
// end: a search result opens in the reader and is marked read, the palette reaches Trash and
// the settings, and a theme chosen on the settings screen survives a restart.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import type { FakeGoogle } from "../../devtools/fake-google/client";
import { App, Key, startApp, type Home } from "./harness";
import { endJourney, startSignedOutDemo } from "./journeySetup";


let fake: FakeGoogle;
let home: Home;

before(async () => {
  ({ fake, home } = await startSignedOutDemo());
});

after(() => endJourney({ fake, home }));

const rootVariable = (app: App, name: string) =>
  app.run<string>("return getComputedStyle(document.documentElement).getPropertyValue(arguments[0]).trim();", name);

async function waitForRows(app: App): Promise<void> {
  await app.waitUntil("return document.querySelectorAll('.thread-row').length > 0", "inbox rows", 30_000);
}

// A WebDriver key chord does not hold Ctrl for the "k", so it is held and released by hand.
async function openPalette(app: App): Promise<void> {
  await app.driver.actions({ async: true }).keyDown(Key.CONTROL).sendKeys("k").keyUp(Key.CONTROL).perform();
  await app.waitForSelector("[data-testid=command-palette] input");
}

async function runPaletteCommand(app: App, label: string): Promise<void> {
  await openPalette(app);
  await app.press(label);
  await app.waitUntil(
    `return document.querySelector('.overlay-row.highlighted')?.textContent === ${JSON.stringify(label)}`,
    `the highlighted command ${label}`,
    10_000,
  );
  await app.press(Key.ENTER);
  await app.waitUntil("return !document.querySelector(\"[data-testid=command-palette] input\")", "the palette to close");
}

test("search opens a result, the palette reaches Trash and Settings, the theme holds", { timeout: 300_000 }, async () => {
  const delivered = await fake.deliver({ from: "Ines Barros <ines@example.org>", subject: "Zanzibar itinerary", text: "Ferry at nine." });
  let app = await startApp({ home, env: fake.env() });
  try {
    await app.waitForSelector(".sign-in-button");
    await (await app.find(".sign-in-button")).click();
    await waitForRows(app);

    // "/" opens search; the fake's search finds the thread; Enter opens it and marks it read.
    await app.press("/");
    await app.waitForSelector("input[placeholder='Search emails...']");
    const since = (await fake.requests()).at(-1)?.seq ?? 0;
    await app.press("zanzibar");
    await app.waitUntil(
      "return [...document.querySelectorAll('.overlay-row')].some((row) => row.textContent.includes('Zanzibar itinerary'))",
      "the search result",
      20_000,
    );
    const searched = await fake.requests({ endpoint: "gmail.threads.list", since });
    assert.ok(searched.some((request) => new URLSearchParams(request.query).get("q") === "zanzibar"), "no search request");
    await app.press(Key.ENTER);
    await app.waitUntil(
      "return document.querySelector('.reader-subject')?.textContent === 'Zanzibar itinerary'",
      "the reader on the result",
      20_000,
    );
    assert.equal(await app.run<boolean>("return !document.querySelector(\"input[placeholder='Search emails...']\")"), true);
    const deadline = Date.now() + 15_000;
    for (;;) {
      const modified = await fake.requests({ endpoint: "gmail.threads.modify", since });
      if (modified.some((request) => request.path.includes(delivered.threadId) && request.body.includes("UNREAD"))) break;
      if (Date.now() > deadline) assert.fail("the fake saw no mark-as-read for the result");
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    await app.press(Key.ESCAPE);
    await waitForRows(app);

    await openPalette(app);
    await app.screenshot("palette-dark");
    await app.press(Key.ESCAPE);
    await app.waitUntil("return !document.querySelector(\"[data-testid=command-palette] input\")", "the palette to close");

    // The palette's Trash shows the trash label; the sidebar has no row for it.
    await runPaletteCommand(app, "Trash");
    await app.waitUntil("return document.querySelector('.list-header-title')?.textContent === 'Trash'", "the Trash title");
    assert.equal(await app.run<number>("return document.querySelectorAll('.sidebar-row.active').length"), 0);

    // Settings: "Light" repaints at once and is highlighted; Escape closes the view.
    await runPaletteCommand(app, "Settings");
    await app.waitForSelector(".settings-view");
    assert.equal(await app.text(".settings-option.chosen"), "Dark");
    await app.run("[...document.querySelectorAll('.settings-option')].find((b) => b.textContent === 'Light').click();");
    assert.equal(await rootVariable(app, "--bg"), "#f7f7f4");
    assert.deepEqual(
      await app.run<string[]>("return [...document.querySelectorAll('.settings-option.chosen')].map((b) => b.textContent)"),
      ["Light", "Newest first", "On", "Ask", "5 seconds"],
    );
    await app.screenshot("settings-light");
    await app.run("document.querySelector('.shortcut-reference').scrollIntoView({ block: 'end' });");
    await app.screenshot("settings-shortcuts-light");
    await app.press(Key.ESCAPE);
    await app.waitUntil("return !document.querySelector('.settings-view')", "the settings view to close");
    await waitForRows(app);
  } finally {
    await app.stop();
  }

  app = await startApp({ home, env: fake.env() });
  try {
    await waitForRows(app);
    assert.equal(await rootVariable(app, "--bg"), "#f7f7f4");
    await (await app.find(".list-header-sign-out")).click();
    await app.waitForSelector(".sign-in-button");
  } finally {
    await app.stop();
  }
});
