// The long list alone: paging to 2,000 and to N rows (10,000 unless told),
// each page's longest main-thread stretch, j/k at that size in the page, and
// the tree's memory there; this build beside another, interleaved. A quicker
// loop than bench/run for work on the thread list. Run through the rig:
//
//   scripts/with-rig --no-dovecot -- node --import tsx bench/long-list.ts
//       [--baseline BINARY] [--build DIR] [--rounds N] [--rows N] [--presses N]
//       [--refreshes N] [--no-short]
//
// At N rows it then runs quiet refreshes, --refreshes of each kind (3 unless
// told): nothing new, a new thread, and a thread far down the list that gains
// a message (it moves to the top), is starred, is read or unread, is archived
// elsewhere. --no-short leaves out the 2,000-row runs.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { benchMessages } from "./lib/mailbox";
import { ProbeSession } from "./lib/probe";
import { longListRun, refreshSeries, type LongListResult, type RefreshChange, type RefreshSample } from "./lib/scenarios";
import { appEnv, FakeControl, startXvfb, storeTokens } from "./lib/services";
import { fmt, median, p95 } from "./lib/stats";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const { values: opts } = parseArgs({
  options: {
    build: { type: "string", default: path.join(root, "build-bench") },
    baseline: { type: "string" },
    rounds: { type: "string", default: "2" },
    rows: { type: "string", default: "10000" },
    presses: { type: "string", default: "80" },
    refreshes: { type: "string", default: "3" },
    "no-short": { type: "boolean", default: false },
  },
  strict: true,
});
const ROUNDS = Number(opts.rounds);
const LONG_ROWS = Number(opts.rows);
const PRESSES = Number(opts.presses);
const REFRESHES = Number(opts.refreshes);
const log = (...args: unknown[]) => console.error("long-list:", ...args);

function build(dir: string): { app: string; probe: string } {
  if (!existsSync(path.join(dir, "build.ninja"))) {
    execFileSync("cmake", ["-S", root, "-B", dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"], { stdio: ["ignore", "ignore", "inherit"] });
  }
  execFileSync("ninja", ["-C", dir, "tarnwell"], { stdio: ["ignore", "ignore", "inherit"] });
  const probe = path.join(dir, "bench", "probe");
  execFileSync("mkdir", ["-p", path.dirname(probe)]);
  execFileSync("cc", ["-O2", "-Wall", "-o", probe, path.join(root, "bench/probe.c"), "-lX11", "-lXtst", "-lutil"], { stdio: "inherit" });
  return { app: path.join(dir, "src/tarnwell"), probe };
}

interface Program {
  name: string;
  binary: string;
}

async function main(): Promise<void> {
  if (!process.env.TARNWELL_FAKE_CONTROL) throw new Error("run it inside scripts/with-rig");
  const tools = build(opts.build!);
  const work = mkdtempSync(path.join(tmpdir(), "tarnwell-long-"));
  const xvfb = await startXvfb(path.join(work, "xvfb"));
  const fake = new FakeControl(process.env.TARNWELL_FAKE_CONTROL);
  const programs: Program[] = [{ name: "Tarnwell", binary: tools.app }, ...(opts.baseline ? [{ name: "Before", binary: opts.baseline }] : [])];
  const env = (name: string): NodeJS.ProcessEnv => ({
    ...appEnv(xvfb.display),
    XDG_DATA_HOME: path.join(work, "data", name),
  });
  const refreshes = new Map<string, RefreshSample[]>();
  // Counted across sessions: each change takes another message.
  let picked = 0;
  const run = async (program: Program, rows: number): Promise<LongListResult | null> => {
    const session = ProbeSession.start({ probe: tools.probe, fb: xvfb.fb, region: [250, 60, 900, 680], settleMs: 400, command: [program.binary], env: env(program.name) });
    try {
      const result = await longListRun(session, rows, PRESSES);
      if (rows === LONG_ROWS && REFRESHES > 0) {
        const samples = await refreshSeries(session, refreshChanges(fake), () => deepMessage(fake, picked++), REFRESHES);
        refreshes.set(program.name, [...(refreshes.get(program.name) ?? []), ...samples]);
      }
      return result;
    } catch (error) {
      log(program.name, String(error));
      return null;
    } finally {
      await session.quit();
    }
  };
  const results = new Map<string, LongListResult[]>();
  const keep = (key: string, result: LongListResult | null) => {
    if (result) results.set(key, [...(results.get(key) ?? []), result]);
  };
  try {
    const newest = Date.now() - 60_000;
    log("seeding 2,060 messages");
    await fake.seed(benchMessages(2060, newest));
    await storeTokens(fake);
    for (let round = 0; round < ROUNDS && !opts["no-short"]; round++) {
      for (const program of programs) keep(`${program.name}@2000`, await run(program, 2000));
    }
    log(`seeding ${LONG_ROWS - 2060} more`);
    await fake.seed(benchMessages(LONG_ROWS - 2060, newest, 2060));
    for (let round = 0; round < ROUNDS; round++) {
      for (const program of programs) {
        log(`${program.name}: paging to ${LONG_ROWS} rows, round ${round + 1}`);
        keep(`${program.name}@${LONG_ROWS}`, await run(program, LONG_ROWS));
      }
    }
    const lines = ["| Measure | " + programs.map((p) => p.name).join(" | ") + " |", "|---|" + programs.map(() => "---:|").join("")];
    const row = (name: string, cell: (all: LongListResult[]) => string, size: number) =>
      lines.push(`| ${name} | ${programs.map((p) => cell(results.get(`${p.name}@${size}`) ?? [])).join(" | ")} |`);
    for (const size of opts["no-short"] ? [LONG_ROWS] : [2000, LONG_ROWS]) {
      const pages = (all: LongListResult[]) => all.flatMap((r) => r.pageBusyMs);
      row(`rows reached, paging time (${size})`, (all) => all.map((r) => `${r.rows} in ${(r.loadMs / 1000).toFixed(1)} s`).join(", "), size);
      row(`each further page, median / p95 (${size})`, (all) => `${fmt(median(pages(all)), "ms", 1)} / ${fmt(p95(pages(all)), "ms", 1)}`, size);
      row(`last 20 pages, median (${size})`, (all) => fmt(median(all.flatMap((r) => r.pageBusyMs.slice(-20))), "ms", 1), size);
      const frames = (all: LongListResult[]) => all.flatMap((r) => r.keys?.frame ?? []);
      row(`page key → frame median / p95 (${size})`, (all) => `${fmt(median(frames(all)), "ms", 1)} / ${fmt(p95(frames(all)), "ms", 1)}`, size);
      row(`PSS, whole tree (${size})`, (all) => all.map((r) => (r.memory ? fmt(r.memory.pssKb / 1024, "MB") : "–")).join(", "), size);
    }
    for (const change of refreshChanges(fake)) {
      const of = (name: string) => (refreshes.get(name) ?? []).filter((s) => s.name === change.name);
      const cell = (name: string) => {
        const busy = of(name).map((s) => s.busyMs);
        return busy.length === 0 ? "–" : `${fmt(median(busy), "ms", 1)} / ${fmt(Math.max(...busy), "ms", 1)} (${busy.join(", ")}; mutations ${of(name).map((s) => s.mutations).join(", ")})`;
      };
      lines.push(`| quiet refresh at ${LONG_ROWS}, ${change.name}: longest stretch median / max | ${programs.map((p) => cell(p.name)).join(" | ")} |`);
    }
    console.log(lines.join("\n"));
  } finally {
    await xvfb.stop();
    rmSync(work, { recursive: true, force: true });
  }
}

/** The kinds of quiet refresh measured at the long list's length. */
function refreshChanges(fake: FakeControl): RefreshChange[] {
  const modify = (id: string, change: { addLabelIds?: string[]; removeLabelIds?: string[] }) => fake.call("POST", `/messages/${id}/modify`, change);
  return [
    { name: "nothing new" },
    { name: "a new thread", make: () => fake.call("POST", "/messages", { from: "Ada Lovelace <ada@example.org>", subject: "A new thread", text: "One more thread at the top." }) },
    {
      name: "a thread far down gains a message",
      make: (deep) => fake.call("POST", "/messages", { from: "Ada Lovelace <ada@example.org>", subject: "Re: an old thread", text: "A reply to an old thread.", threadId: deep.threadId }),
    },
    { name: "a row far down starred", make: (deep) => modify(deep.id, { addLabelIds: ["STARRED"] }) },
    { name: "a row far down read or unread", make: (deep) => modify(deep.id, deep.seen ? { addLabelIds: ["UNREAD"] } : { removeLabelIds: ["UNREAD"] }) },
    { name: "a row far down archived", make: (deep) => modify(deep.id, { removeLabelIds: ["INBOX"] }) },
  ];
}

/** The n-th of the Inbox's messages picked far down the list (the bench's older seed, thousands of rows down). */
async function deepMessage(fake: FakeControl, n: number): Promise<{ id: string; threadId: string; seen: boolean }> {
  const inbox = await fake.call<Array<{ id: string; threadId: string; flags: string[] }>>("GET", "/inbox");
  const entry = inbox[Math.floor(inbox.length * 0.3) + ((n * 97) % Math.floor(inbox.length * 0.5))]!;
  return { id: entry.id, threadId: entry.threadId, seen: entry.flags.includes("\\Seen") };
}

await main();
