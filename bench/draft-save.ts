// Draft saves of a compose form holding a 24 MB file, in the real app: the
// longest stretch of the page's main thread from a key typed in the text to
// the "Draft saved" after the save (keys typed meanwhile wait that long). The
// first save of a form and the later ones are reported apart; builds given
// with --app alternate, one form per build and round. Run inside the rig:
//   scripts/with-rig --no-dovecot node --import tsx bench/draft-save.ts --app new=build-bench/src/tarnwell --app old=<build> [--rounds N] [--saves N]

import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { startFakeGoogle } from "../devtools/fake-google/client";
import { startApp } from "../tests/e2e/harness";
import { chooseUndoSend, clearStoredTokens, signIn, sleep } from "../tests/e2e/readerSupport";
import { median, p95 } from "./lib/stats";

function option(name: string, fallback: number): number {
  const at = process.argv.indexOf(`--${name}`);
  return at >= 0 ? Number(process.argv[at + 1]) : fallback;
}
const ROUNDS = option("rounds", 2);
const SAVES = option("saves", 5);
const apps = process.argv.flatMap((arg, i) => (arg === "--app" ? [process.argv[i + 1]!.split("=") as [string, string]] : []));
if (apps.length === 0) apps.push(["this", "build/src/tarnwell"]);

const folder = await mkdtemp(path.join(tmpdir(), "draft-save-"));
const file = path.join(folder, "big.bin");
const bytes = Buffer.alloc(24 * 1024 * 1024);
for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7) & 0xff;
await writeFile(file, bytes);

/** The longest main-thread stretches of one form's saves: the first, then the others. */
async function oneForm(binary: string): Promise<number[]> {
  process.env.TARNWELL_BINARY = path.resolve(binary);
  await clearStoredTokens();
  const fake = await startFakeGoogle({ consent: "allow", clientId: process.env.TARNWELL_CLIENT_ID, clientSecret: process.env.TARNWELL_CLIENT_SECRET, imap: false });
  await fake.deliver({ raw: Buffer.from("From: a@example.net\r\nTo: me@example.com\r\nSubject: x\r\n\r\nx").toString("base64url") });
  const app = await startApp({ env: { ...fake.env(), TARNWELL_IMAP_HOST: "127.0.0.1:1" } });
  const stretches: number[] = [];
  try {
    await signIn(app);
    await chooseUndoSend(app, "Off");
    await app.press("c");
    await app.waitForSelector(".compose-form");
    await app.press("ann@example.com");
    await (await app.find(".compose-file-input")).sendKeys(file);
    await app.waitUntil("return document.querySelectorAll('.compose-attachment').length === 1", "the file's chip", 60_000);
    const saves = async () => (await fake.requests()).filter((r) => r.endpoint === "gmail.drafts.create" || r.endpoint === "gmail.drafts.update").length;
    for (let save = 0; save < SAVES; save++) {
      const before = await saves();
      await app.run(`window.__gap = 0; let last = performance.now();
        window.__tick = setInterval(() => { const now = performance.now(); window.__gap = Math.max(window.__gap, now - last); last = now; }, 5);
        document.querySelector('[aria-label=Message]').focus();`);
      await app.press("x");
      for (let i = 0; i < 300 && (await saves()) === before; i++) await sleep(100);
      await app.waitUntil("return document.querySelector('.compose-draft-status')?.textContent === 'Draft saved'", "the save", 60_000);
      stretches.push(await app.run<number>("clearInterval(window.__tick); return window.__gap;"));
    }
  } finally {
    await app.stop();
    await fake.stop();
    await clearStoredTokens();
  }
  return stretches;
}

const results = new Map<string, { first: number[]; later: number[] }>(apps.map(([name]) => [name, { first: [], later: [] }]));
for (let round = 0; round < ROUNDS; round++) {
  for (const [name, binary] of apps) {
    const [first, ...later] = await oneForm(binary);
    results.get(name)!.first.push(first!);
    results.get(name)!.later.push(...later);
  }
}
await rm(folder, { recursive: true, force: true });
const ms = (values: number[]) => `${Math.round(median(values))} ms median, ${Math.round(p95(values))} ms p95 (n ${values.length})`;
for (const [name, { first, later }] of results) console.log(`${name}: first save ${ms(first)}; later saves ${ms(later)}`);
