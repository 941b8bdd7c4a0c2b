// The IMAP watcher's commands through the bridge of the real app, signed in against a fake
// Google of its own: argument checks, stop answers, and mail-changed reaching a page
// subscriber after a delivery.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import type { FakeGoogle } from "../../devtools/fake-google/client";
import { type App, clearStoredTokens, startApp } from "./harness";
import { endJourney, startJourneyFake } from "./journeySetup";

let fake: FakeGoogle;

before(async () => {
  // The rig's keyring is shared by the suite's files: start signed out whatever ran before.
  await clearStoredTokens();
  fake = await startJourneyFake({ demo: true });
});

after(() => endJourney({ fake }));


// Subscribes to mail-changed the way the page's bridge does and records every delivery.
async function recordMailChanged(app: App): Promise<void> {
  await app.runAsync(`
    window.__mailChanged = [];
    document.addEventListener("tarnwell:event", (event) => {
      const record = JSON.parse(event.detail);
      if (record.event === "mail-changed") window.__mailChanged.push(record.payload);
    });
    await new Promise((resolve, reject) => {
      const id = "e2e-listen";
      const onReply = (event) => {
        const reply = JSON.parse(event.detail);
        if (reply.id !== id) return;
        document.removeEventListener("tarnwell:reply", onReply);
        reply.ok ? resolve(null) : reject(reply.value);
      };
      document.addEventListener("tarnwell:reply", onReply);
      document.dispatchEvent(new CustomEvent("tarnwell:call",
        { detail: JSON.stringify({ kind: "listen", id, event: "mail-changed", subscription: 900001 }) }));
    });`);
}

test("start_imap_idle and stop_imap_idle through the bridge", { timeout: 180_000 }, async () => {
  const app = await startApp({ env: fake.env() });
  try {
    await app.waitForSelector(".sign-in-button");
    await app.run("document.querySelector('.sign-in-button').click();");
    await app.waitUntil("return document.querySelectorAll('.thread-row').length > 0", "inbox rows", 30_000);

    // Rejected before the body runs, naming the key.
    assert.deepEqual(await app.invoke("start_imap_idle", {}), {
      error: "invalid args `email` for command `start_imap_idle`: missing required key",
    });
    assert.deepEqual(await app.invoke("start_imap_idle", { email: 7 }), {
      error: "invalid args `email` for command `start_imap_idle`: expected a string, got number",
    });

    // null whether or not a watcher runs (the store's own one is stopped by the first).
    assert.deepEqual(await app.invoke("stop_imap_idle"), { value: null });
    assert.deepEqual(await app.invoke("stop_imap_idle"), { value: null });

    await recordMailChanged(app);
    assert.deepEqual(await app.invoke("start_imap_idle", { email: fake.email }), { value: null });
    await fake.control("POST", "/imap/wait-idling", { count: 1, timeoutMs: 20_000 });
    await fake.deliver({ from: "Nadia Ferreira <nadia@example.org>", subject: "Over IDLE", text: "Hello!" });
    await app.waitUntil("return window.__mailChanged.length > 0", "a mail-changed event", 20_000);
    const payloads = await app.run<unknown[]>("return window.__mailChanged;");
    assert.ok(payloads.every((payload) => payload === null), `payloads ${JSON.stringify(payloads)}`);

    // The watcher's lines on the app's standard error.
    const lines = () => app.output.stderr.split("\n").filter((line) => line.startsWith("[imap-idle] "));
    // The pipe from the app may lag a little behind the event.
    for (let i = 0; i < 50 && !lines().includes("[imap-idle] IDLE woke up (mailbox changed or keepalive)"); i++) {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    const logged = lines();
    assert.equal(logged.filter((line) => line === "[imap-idle] stop requested").length, 2, logged.join("\n"));
    assert.ok(logged.includes(`[imap-idle] spawning IDLE loop for ${fake.email}`), logged.join("\n"));
    assert.ok(logged.includes("[imap-idle] IDLE woke up (mailbox changed or keepalive)"), logged.join("\n"));
    assert.ok(!logged.some((line) => line.includes("ya29") || line.includes("Bearer")), "a token reached the log");
  } finally {
    await app.stop();
  }
});
