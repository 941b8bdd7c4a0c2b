// The desktop session's logout: while a message is unsaved or being sent, the session
// manager is asked to hold a logout (GTK's inhibitor, with a reason the desktop shows),
// and the hold is let go as soon as the work is done; with nothing pending nothing is held.
import assert from "node:assert/strict";
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import type { FakeGoogle } from "../../devtools/fake-google/client";
import { App, clearStoredTokens, projectRoot, startApp } from "./harness";
import { endJourney, startJourneyFake } from "./journeySetup";
import { signIn, sleep } from "./readerSupport";

interface Call {
  call: "Inhibit" | "Uninhibit";
  appId?: string;
  reason?: string;
  flags?: number;
  toplevelXid?: number;
  cookie: number;
  known?: boolean;
}

const LOGOUT = 1;

let fake: FakeGoogle;
let app: App;
let manager: ChildProcess;
const log = path.join(mkdtempSync(path.join(tmpdir(), "tarnwell-session-")), "calls.jsonl");

/** The rig's session manager, owning its name before the app starts (GTK looks for it then). */
async function startSessionManager(): Promise<ChildProcess> {
  const child = spawn("/usr/bin/python3", [path.join(projectRoot, "devtools/rig/session_manager.py"), "--log", log], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  await new Promise<void>((resolve, reject) => {
    child.stdout?.on("data", (chunk: Buffer) => {
      if (chunk.toString().includes("ready")) resolve();
    });
    child.once("exit", (code) => reject(new Error(`session_manager.py ended with ${code}`)));
  });
  return child;
}

function calls(): Call[] {
  return readFileSync(log, "utf8")
    .split("\n")
    .filter((line) => line.trim() !== "")
    .map((line) => JSON.parse(line) as Call);
}

async function waitForCalls(count: number, why: string): Promise<Call[]> {
  const deadline = Date.now() + 20_000;
  while (Date.now() < deadline) {
    const seen = calls();
    if (seen.length >= count) return seen;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${why}: ${JSON.stringify(calls())}`);
}

before(async () => {
  manager = await startSessionManager();
  fake = await startJourneyFake({ demo: true, imap: false });
  await clearStoredTokens();
  app = await startApp({ env: { ...fake.env(), TARNWELL_IMAP_HOST: "127.0.0.1:1" } });
});

after(async () => {
  await endJourney({ app, fake });
  manager?.kill();
});

test("an unsaved message holds the logout until its draft is saved; nothing is held before or after", { timeout: 120_000 }, async () => {
  await signIn(app);
  await sleep(500);
  assert.deepEqual(calls(), [], "nothing pending, nothing held");

  await app.press("c");
  await app.waitForSelector(".compose-form");
  await app.press("ann@example.net");
  const [inhibit] = await waitForCalls(1, "the logout to be held");
  assert.equal(inhibit.call, "Inhibit");
  assert.equal(inhibit.appId, "com.larkspindle.inbox");
  assert.equal(inhibit.reason, "A message is being sent or saved");
  assert.equal(inhibit.flags, LOGOUT);
  assert.ok((inhibit.toplevelXid ?? 0) > 0, "the hold names the window");

  // The draft saves after a pause in typing; the hold goes with the last change saved.
  const [, uninhibit] = await waitForCalls(2, "the hold to be let go");
  assert.deepEqual(uninhibit, { call: "Uninhibit", cookie: inhibit.cookie, known: true });
  const saves = (await fake.requests()).filter((request) => request.method === "POST" && request.path.endsWith("/drafts"));
  assert.equal(saves.length, 1, "the draft was saved before the hold went");
  await sleep(500);
  assert.equal(calls().length, 2, "no further hold with nothing pending");
});
