// The benchmark: start to inbox, memory, key to paint, size and traffic, for
// Tarnwell beside the floor (bench/floor.cpp) and Geary. Prints one table.
// Run through bench/run, which provides the rig (private D-Bus session,
// keyring, fake Google); see bench/README.md.
//
//   bench/run [--runs N] [--warmups N] [--presses N] [--opens N] [--no-geary] [--no-pinned]
//             [--baseline BINARY] [--long-rows N] [--no-big-mail] [--start-only] [--out FILE]
//
// --baseline names another build of the app (for example of the commit before
// a change), measured in the same run, interleaved, as "before". --start-only
// measures the starts alone and adds where their time goes (the page's trace).
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { cpus, totalmem, tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { brotliCompressSync, constants as zlib, gzipSync } from "node:zlib";
import { Geary } from "./lib/geary";
import { benchMessages, bigHtmlMessage } from "./lib/mailbox";
import { bigMailRun, type BigMailResult, type KeySeries, longListRun, type LongListResult, overlaySeries, type OverlaySeries, pressSeries } from "./lib/scenarios";
import { type Goal, renderGoals } from "./lib/goals";
import { type Mark, ProbeSession } from "./lib/probe";
import { treeMemory, type Memory } from "./lib/procs";
import { appEnv, displayEnv, FakeControl, startXvfb, storeTokens } from "./lib/services";
import { fmt, median, p95, type Row, ratio, renderTable } from "./lib/stats";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

const { values: opts } = parseArgs({
  options: {
    runs: { type: "string", default: "7" },
    warmups: { type: "string", default: "2" },
    presses: { type: "string", default: "200" },
    opens: { type: "string", default: "50" },
    "no-geary": { type: "boolean", default: false },
    "no-pinned": { type: "boolean", default: false },
    "floor-variants": { type: "boolean", default: false },
    build: { type: "string", default: path.join(root, "build-bench") },
    out: { type: "string" },
    baseline: { type: "string" },
    "long-rows": { type: "string", default: "10000" },
    "no-big-mail": { type: "boolean", default: false },
    "big-mail-runs": { type: "string", default: "3" },
    "start-only": { type: "boolean", default: false },
  },
  strict: true,
});

const RUNS = Number(opts.runs);
const WARMUPS = Number(opts.warmups);
const PRESSES = Number(opts.presses);
const OPENS = Number(opts.opens);
const OVERLAYS = Math.max(3, Math.round(OPENS / 4));
const BUILD = opts.build!;
const PINNED = "0,1";
const LONG_ROWS = Number(opts["long-rows"]);
const BIG_MAIL_BYTES = 10 * 1024 * 1024;
const log = (...args: unknown[]) => console.error("bench:", ...args);
// A margin after the first inbox for the stored first screen to be written before the quit.
const STORAGE_FLUSH_MS = 3000;

// ---------------------------------------------------------------- build

function build(): { app: string; probe: string; floor: string } {
  if (!existsSync(path.join(BUILD, "build.ninja"))) {
    log("configuring", BUILD);
    execFileSync("cmake", ["-S", root, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"], { stdio: ["ignore", "ignore", "inherit"] });
  }
  log("building the app");
  execFileSync("ninja", ["-C", BUILD, "tarnwell"], { stdio: ["ignore", "ignore", "inherit"] });
  const out = path.join(BUILD, "bench");
  mkdirSync(out, { recursive: true });
  const probe = path.join(out, "probe");
  const floor = path.join(out, "floor");
  const newer = (target: string, source: string) => !existsSync(target) || statSync(target).mtimeMs < statSync(source).mtimeMs;
  if (newer(probe, path.join(root, "bench/probe.c")))
    execFileSync("cc", ["-O2", "-Wall", "-o", probe, path.join(root, "bench/probe.c"), "-lX11", "-lXtst", "-lutil"], { stdio: "inherit" });
  if (newer(floor, path.join(root, "bench/floor.cpp"))) {
    const flags = execFileSync("pkg-config", ["--cflags", "--libs", "gtk+-3.0", "webkit2gtk-4.1"], { encoding: "utf8" }).trim().split(/\s+/);
    execFileSync("c++", ["-std=c++20", "-O2", "-o", floor, path.join(root, "bench/floor.cpp"), ...flags], { stdio: "inherit" });
  }
  return { app: path.join(BUILD, "src/tarnwell"), probe, floor };
}

// ---------------------------------------------------------------- programs

type Region = [number, number, number, number];

interface Program {
  name: string;
  command: string[];
  env: NodeJS.ProcessEnv;
  region: Region;
  settleMs: number;
  /** The page's inbox mark is expected. */
  marks: boolean;
  /**
   * The next start reads what this one stored: it runs on for a while after
   * drawing, so the first load's answers are in local storage before it quits.
   */
  keepsData?: boolean;
  before?(): Promise<void>;
  after?(): Promise<void>;
}

interface StartSample {
  drawnMs: number;
  /** The region's first change and how many changes it made before settling. */
  firstMs: number;
  changes: number;
  markMs: number | null;
  memory: Memory | null;
  trace: Mark | null;
}

const samples = new Map<string, StartSample[]>();
const key = (program: string, cpusLabel: string) => `${program}@${cpusLabel}`;

async function startOnce(
  program: Program,
  tools: { probe: string; fb: string },
  pinned: boolean,
  withMemory: boolean,
): Promise<StartSample | null> {
  await program.before?.();
  const session = ProbeSession.start({
    probe: tools.probe,
    fb: tools.fb,
    region: program.region,
    settleMs: program.settleMs,
    command: program.command,
    env: program.env,
    ...(pinned ? { cpus: PINNED, probeCpus: `2-${cpus().length - 1}` } : {}),
  });
  try {
    const drawn = await session.drawn();
    if (!drawn) {
      log(`${program.name}: the list region never settled`);
      return null;
    }
    let markMs: number | null = null;
    let trace: Mark | null = null;
    if (program.marks) {
      const mark = await session.mark("inbox", 10_000).catch(() => null);
      markMs = mark ? mark.at - session.execEpoch : null;
      trace = await session.mark("trace", 2000).catch(() => null);
      if (trace) trace = { ...trace, execEpoch: session.execEpoch, domAt: mark?.domAt };
    }
    let memory: Memory | null = null;
    if (withMemory) {
      await session.sleep(1000);
      memory = treeMemory(session.pid);
    }
    if (program.keepsData) await session.sleep(STORAGE_FLUSH_MS);
    return { drawnMs: drawn.lastMs, firstMs: drawn.firstMs, changes: drawn.changes, markMs, memory, trace };
  } finally {
    await session.quit();
    await program.after?.();
  }
}

// ---------------------------------------------------------------- main

async function main(): Promise<void> {
  for (const v of ["DBUS_SESSION_BUS_ADDRESS", "TARNWELL_FAKE_CONTROL"]) {
    if (!process.env[v]) throw new Error(`${v} is not set: run bench/run, which starts the rig`);
  }
  const tools = build();
  const work = mkdtempSync(path.join(tmpdir(), "tarnwell-bench-"));
  // Dovecot's unprivileged processes must reach the maildir inside it when we run as root.
  chmodSync(work, 0o711);
  const xvfb = await startXvfb(path.join(work, "xvfb"));
  const fake = new FakeControl(process.env.TARNWELL_FAKE_CONTROL!);
  const rows: Row[] = [];
  let geary: Geary | null = null;
  try {
    const newest = Date.now() - 60_000;
    const mailbox = benchMessages(1000, newest);
    log("seeding the fake with", mailbox.length, "messages");
    await fake.seed(mailbox);
    await storeTokens(fake);

    const commonEnv = displayEnv(xvfb.display);
    const tarnwellEnv = appEnv(xvfb.display);
    // The list column, right of the sidebar and below the header, clear of the overlay scroll bar.
    const listRegion: Region = [250, 60, 900, 680];

    // Each build keeps its web data (the stored first screen among it) in a
    // home of its own; the cold variant starts from an empty one every time,
    // as the first start after signing in does.
    const dataHome = (name: string) => ({ ...tarnwellEnv, XDG_DATA_HOME: path.join(work, "data", name) });
    const wipe = (name: string) => rmSync(path.join(work, "data", name), { recursive: true, force: true });
    const slow = { before: async () => void (await fake.setLatency(30)), after: async () => void (await fake.setLatency(0)) };
    const tarnwell: Program = { name: "Tarnwell", command: [tools.app], env: dataHome("ours"), region: listRegion, settleMs: 400, marks: true, keepsData: true };
    const delayed: Program = { ...tarnwell, name: "Tarnwell, 30 ms per request", ...slow };
    const cold: Program = { ...tarnwell, name: "Tarnwell, no stored rows", env: dataHome("cold"), keepsData: false, before: async () => wipe("cold") };
    const coldDelayed: Program = {
      ...cold,
      name: "Tarnwell, no stored rows, 30 ms per request",
      before: async () => (wipe("cold"), await slow.before()),
      after: slow.after,
    };
    const floor: Program = { name: "Floor", command: [tools.floor], env: commonEnv, region: listRegion, settleMs: 400, marks: false };
    const before: Program | null = opts.baseline ? { ...tarnwell, name: "Tarnwell before", command: [opts.baseline], env: dataHome("before") } : null;
    const beforeDelayed: Program | null = before ? { ...before, name: "Tarnwell before, 30 ms per request", ...slow } : null;
    const beforeCold: Program | null = before
      ? { ...before, name: "Tarnwell before, no stored rows", env: dataHome("before-cold"), keepsData: false, before: async () => wipe("before-cold") }
      : null;
    const beforeColdDelayed: Program | null = beforeCold
      ? { ...beforeCold, name: "Tarnwell before, no stored rows, 30 ms per request", before: async () => (wipe("before-cold"), await slow.before()), after: slow.after }
      : null;
    const beforePrograms = before && beforeDelayed && beforeCold && beforeColdDelayed ? [before, beforeDelayed, beforeCold, beforeColdDelayed] : [];
    const programs: Program[] = [tarnwell, delayed, cold, coldDelayed, ...beforePrograms, floor];
    // Web view settings tried on the floor, where nothing else moves.
    if (opts["floor-variants"]) {
      programs.push({ ...floor, name: "Floor, acceleration never", env: { ...commonEnv, BENCH_FLOOR_ACCEL: "never" } });
      programs.push({ ...floor, name: "Floor, document viewer cache", env: { ...commonEnv, BENCH_FLOOR_CACHE: "viewer" } });
    }

    if (!opts["no-geary"]) {
      geary = await Geary.prepare(path.join(work, "geary"), mailbox, { ...commonEnv }, tools, xvfb.fb).catch((error) => {
        log("Geary left out:", String(error));
        return null;
      });
      if (geary) programs.push(geary.program());
    }

    // ---- start to inbox, interleaved
    const configs = opts["no-pinned"] ? [false] : [false, true];
    for (const pinned of configs) {
      const label = pinned ? "2 cores" : `${cpus().length} cores`;
      for (let round = 0; round < WARMUPS + RUNS; round++) {
        for (const program of programs) {
          const sample = await startOnce(program, { probe: tools.probe, fb: xvfb.fb }, pinned, !pinned && round >= WARMUPS);
          if (!sample || round < WARMUPS) continue;
          const list = samples.get(key(program.name, label)) ?? [];
          list.push(sample);
          samples.set(key(program.name, label), list);
        }
        log(`start round ${round + 1}/${WARMUPS + RUNS} on ${label} done`);
      }
    }

    if (opts["start-only"]) {
      const allLabel = `${cpus().length} cores`;
      const get = (name: string) => samples.get(key(name, allLabel)) ?? [];
      const text = `${machineLine()}\n\n${renderGoals(startGoals(get, before?.name ?? null, true), before !== null)}\n\n${renderStages(programs.filter((p) => p.marks).map((p) => [p.name, get(p.name)]))}\n`;
      console.log(text);
      if (opts.out) writeFileSync(opts.out, text);
      return;
    }

    // ---- traffic of one start, from the fake's request log
    const traffic = await startTraffic(tarnwell, tools, xvfb.fb, fake);

    // ---- deep run: quiet refresh, key to paint, 2000 rows, opened threads
    log("seeding 1000 more messages for the 2,000-row run");
    await fake.seed(benchMessages(1000, newest, 1000));
    const deep = await deepRun(tarnwell, tools, xvfb.fb, fake, false);
    const deepBefore = before ? await deepRun(before, tools, xvfb.fb, fake, false) : null;
    const deepPinned = opts["no-pinned"] ? null : await deepRun(tarnwell, tools, xvfb.fb, fake, true, true);
    const floorDeep = await floorRun(floor, tools, xvfb.fb);
    const gearyDeep = geary ? await geary.deepRun(tools.probe, xvfb.fb, Math.min(OPENS, 12)).catch((e) => (log("Geary deep run:", String(e)), null)) : null;

    // ---- a very long list, then a very large mail (the newest, so the top row)
    const long = new Map<string, LongListResult>();
    if (LONG_ROWS > 2000) {
      log(`seeding ${LONG_ROWS - 2000} more messages for the ${LONG_ROWS}-row run`);
      await fake.seed(benchMessages(LONG_ROWS - 2000, newest, 2000));
      for (const program of [tarnwell, before]) {
        if (!program) continue;
        log(`${program.name}: paging to ${LONG_ROWS} rows`);
        const session = startSession(program, tools, xvfb.fb);
        try {
          long.set(program.name, await longListRun(session, LONG_ROWS, Math.min(PRESSES, 80)));
        } catch (error) {
          log(`${program.name}: long list:`, String(error));
        } finally {
          await session.quit();
        }
      }
    }
    const big = new Map<string, BigMailResult[]>();
    if (!opts["no-big-mail"]) {
      log("seeding a 10 MB HTML mail");
      await fake.seed([bigHtmlMessage(BIG_MAIL_BYTES, Date.now())]);
      for (let round = 0; round < Number(opts["big-mail-runs"]); round++) {
        for (const program of [tarnwell, before]) {
          if (!program) continue;
          const session = startSession(program, tools, xvfb.fb);
          try {
            const list = big.get(program.name) ?? [];
            list.push(await bigMailRun(session));
            big.set(program.name, list);
          } catch (error) {
            log(`${program.name}: big mail:`, String(error));
          } finally {
            await session.quit();
          }
        }
      }
    }

    // ---- table
    const allLabel = `${cpus().length} cores`;
    const get = (name: string, label: string) => samples.get(key(name, label)) ?? [];
    const drawn = (name: string, label: string) => get(name, label).map((s) => s.drawnMs);
    for (const label of configs.map((p) => (p ? "2 cores" : allLabel))) {
      const section = `Exec to 60 rows drawn, ${label}`;
      const t = drawn("Tarnwell", label);
      const f = drawn("Floor", label);
      const g = drawn("Geary", label);
      const d = drawn("Tarnwell, 30 ms per request", label);
      const targetTime = label === "2 cores" ? "≤ 750 ms" : "≤ 550 ms";
      rows.push({ section, name: "Tarnwell (framebuffer)", median: fmt(median(t), "ms"), p95: fmt(p95(t), "ms"), n: String(t.length), ratio: "", target: targetTime });
      const m = get("Tarnwell", label).map((s) => s.markMs).filter((v): v is number => v !== null);
      rows.push({ section, name: "Tarnwell (page mark, frame after 60 rows)", median: fmt(median(m), "ms"), p95: fmt(p95(m), "ms"), n: String(m.length), ratio: "", target: "" });
      rows.push({ section, name: "Floor", median: fmt(median(f), "ms"), p95: fmt(p95(f), "ms"), n: String(f.length), ratio: "", target: "" });
      rows.push({ section, name: "Tarnwell − floor", median: fmt(median(t) - median(f), "ms"), p95: "", n: "", ratio: ratio(median(t), median(f)), target: "≤ 130 ms" });
      if (g.length) {
        rows.push({ section, name: "Geary (conversation list)", median: fmt(median(g), "ms"), p95: fmt(p95(g), "ms"), n: String(g.length), ratio: "", target: "" });
        rows.push({ section, name: "Tarnwell ÷ Geary", median: "", p95: "", n: "", ratio: ratio(median(t), median(g)), target: "≤ 0.5×" });
      }
      for (const variant of ["Tarnwell, no stored rows", "Tarnwell, no stored rows, 30 ms per request", "Tarnwell before", "Tarnwell before, 30 ms per request", "Tarnwell before, no stored rows", "Tarnwell before, no stored rows, 30 ms per request"]) {
        const v = drawn(variant, label);
        if (!v.length) continue;
        const marks = get(variant, label).map((s) => s.markMs).filter((x): x is number => x !== null);
        rows.push({ section, name: `${variant} (framebuffer / page mark)`, median: `${fmt(median(v), "ms")} / ${fmt(median(marks), "ms")}`, p95: fmt(p95(v), "ms"), n: String(v.length), ratio: "", target: "" });
      }
      for (const variant of ["Floor, acceleration never", "Floor, document viewer cache"]) {
        const v = drawn(variant, label);
        if (!v.length) continue;
        const pss = get(variant, label).map((s) => s.memory).filter((m): m is Memory => m !== null).map((m) => m.pssKb / 1024);
        rows.push({ section, name: variant, median: fmt(median(v), "ms"), p95: fmt(p95(v), "ms"), n: String(v.length), ratio: pss.length ? `${median(pss).toFixed(0)} MB PSS` : "", target: "" });
      }
      rows.push({ section, name: "Tarnwell, 30 ms per request", median: fmt(median(d), "ms"), p95: fmt(p95(d), "ms"), n: String(d.length), ratio: "", target: "" });
      rows.push({ section, name: "growth with 30 ms per request", median: fmt(median(d) - median(t), "ms"), p95: "", n: "", ratio: `${((median(d) - median(t)) / 30).toFixed(1)} round trips`, target: "≈ 2 round trips" });
    }

    const memRows = (name: string) => get(name, allLabel).map((s) => s.memory).filter((m): m is Memory => m !== null);
    const pssOf = (name: string) => memRows(name).map((m) => m.pssKb / 1024);
    const rssOf = (name: string) => memRows(name).map((m) => m.rssKb / 1024);
    {
      const section = "Memory, whole process tree";
      const tp = pssOf("Tarnwell");
      const gp = pssOf("Geary");
      rows.push({ section, name: "Tarnwell PSS at the inbox", median: fmt(median(tp), "MB"), p95: fmt(p95(tp), "MB"), n: String(tp.length), ratio: gp.length ? `${ratio(median(tp), median(gp))} Geary` : "", target: "≤ floor + 20 MB" });
      rows.push({ section, name: "Tarnwell RSS at the inbox", median: fmt(median(rssOf("Tarnwell")), "MB"), p95: "", n: String(tp.length), ratio: "", target: "" });
      rows.push({ section, name: "Floor PSS / RSS", median: fmt(median(pssOf("Floor")), "MB"), p95: fmt(median(rssOf("Floor")), "MB RSS"), n: String(pssOf("Floor").length), ratio: ratio(median(tp), median(pssOf("Floor"))), target: "" });
      if (gp.length) rows.push({ section, name: "Geary PSS / RSS at the inbox", median: fmt(median(gp), "MB"), p95: fmt(median(rssOf("Geary")), "MB RSS"), n: String(gp.length), ratio: "", target: "" });
      if (deep.memoryAfter)
        rows.push({ section, name: `Tarnwell PSS / RSS after ${deep.rowsLoaded} rows + ${deep.opens.reduce((n, o) => n + o.opened.length + 1, 0)} threads`, median: fmt(deep.memoryAfter.pssKb / 1024, "MB"), p95: fmt(deep.memoryAfter.rssKb / 1024, "MB RSS"), n: "1", ratio: gearyDeep?.memoryAfter ? `${ratio(deep.memoryAfter.pssKb, gearyDeep.memoryAfter.pssKb)} Geary` : "", target: "≤ 260 MB" });
      if (floorDeep) rows.push({ section, name: "Floor PSS after 200 key presses", median: fmt(floorDeep.memory.pssKb / 1024, "MB"), p95: fmt(floorDeep.memory.rssKb / 1024, "MB RSS"), n: "1", ratio: "", target: "" });
      if (gearyDeep?.memoryAfter) rows.push({ section, name: `Geary PSS / RSS after opening ${gearyDeep.opened} conversations`, median: fmt(gearyDeep.memoryAfter.pssKb / 1024, "MB"), p95: fmt(gearyDeep.memoryAfter.rssKb / 1024, "MB RSS"), n: "1", ratio: "", target: "" });
      rows.push({ section, name: "Processes in the tree (Tarnwell, floor, Geary)", median: [memRows("Tarnwell")[0]?.processes, memRows("Floor")[0]?.processes, memRows("Geary")[0]?.processes].map((v) => v ?? "–").join(", "), p95: "", n: "", ratio: "", target: "" });
    }

    for (const [run, label] of [[deep, allLabel], [deepBefore, `${allLabel}, before`], [deepPinned, "2 cores"]] as const) {
      if (!run) continue;
      const section = `Key to paint, ${label}`;
      for (const k of run.keys) {
        rows.push({ section, name: `j/k at ${k.rows} rows: key to next frame in the page`, median: fmt(median(k.frame), "ms", 1), p95: fmt(p95(k.frame), "ms", 1), n: String(k.frame.length), ratio: "", target: k.rows >= 2000 ? "p95 ≤ 4 ms" : "" });
        if (k.mutations.length)
          rows.push({ section, name: `j/k at ${k.rows} rows: DOM mutations in the list per press (max)`, median: String(median(k.mutations)), p95: String(Math.max(...k.mutations)), n: String(k.mutations.length), ratio: "", target: "the two rows only" });
        rows.push({ section, name: `j/k at ${k.rows} rows: key to framebuffer`, median: fmt(median(k.fb), "ms", 1), p95: fmt(p95(k.fb), "ms", 1), n: `${k.fb.length} (${k.missed} missed)`, ratio: "", target: k.rows >= 2000 ? "p95 ≤ 17 ms" : "" });
      }
      if (label === allLabel && gearyDeep?.openMs.length)
        rows.push({ section, name: "Geary: click on a conversation to viewer settled", median: fmt(median(gearyDeep.openMs), "ms"), p95: fmt(p95(gearyDeep.openMs), "ms"), n: String(gearyDeep.openMs.length), ratio: "", target: "" });
      if (label === allLabel && floorDeep)
        rows.push({ section, name: "Floor j/k: key to framebuffer", median: fmt(median(floorDeep.fb), "ms", 1), p95: fmt(p95(floorDeep.fb), "ms", 1), n: String(floorDeep.fb.length), ratio: "", target: "" });
      for (const o of run.overlays) {
        for (const which of ["search", "palette"] as const) {
          const s = o[which];
          rows.push({ section, name: `${which === "search" ? "Search (/)" : "Palette (Ctrl+K)"} at ${o.rows} rows: key to frame in the page / framebuffer`, median: `${fmt(median(s.frame), "ms", 1)} / ${fmt(median(s.fb), "ms", 1)}`, p95: `${fmt(p95(s.frame), "ms", 1)} / ${fmt(p95(s.fb), "ms", 1)}`, n: String(s.fb.length), ratio: "", target: "≤ 20 ms" });
          if (s.settled.length)
            rows.push({ section, name: `${which === "search" ? "Search (/)" : "Palette (Ctrl+K)"} at ${o.rows} rows: key to framebuffer settled (the dimming painted too)`, median: fmt(median(s.settled), "ms", 1), p95: fmt(p95(s.settled), "ms", 1), n: String(s.settled.length), ratio: "", target: "" });
        }
      }
      for (const o of run.opens) {
        const openFrame = o.opened.map((x) => x.frameMs).filter((v): v is number => v !== null);
        const openFirst = o.opened.map((x) => x.fbFirst).filter((v): v is number => v !== null);
        const openLast = o.opened.map((x) => x.fbLast).filter((v): v is number => v !== null);
        const at = `at ${o.rows} rows`;
        rows.push({ section, name: `Enter on a prefetched thread ${at}: to frame in the page`, median: fmt(median(openFrame), "ms", 1), p95: fmt(p95(openFrame), "ms", 1), n: String(openFrame.length), ratio: "", target: "p95 ≤ 33 ms" });
        rows.push({ section, name: `Enter on a prefetched thread ${at}: framebuffer first change / settled`, median: `${fmt(median(openFirst), "ms", 1)} / ${fmt(median(openLast), "ms", 1)}`, p95: `${fmt(p95(openFirst), "ms", 1)} / ${fmt(p95(openLast), "ms", 1)}`, n: String(openLast.length), ratio: "", target: "p95 ≤ 33 ms" });
        rows.push({ section, name: `Escape back to the list ${at}: to frame in the page`, median: fmt(median(o.closeFrame), "ms", 1), p95: fmt(p95(o.closeFrame), "ms", 1), n: String(o.closeFrame.length), ratio: "", target: "" });
      }
    }

    {
      const section = "Size and traffic";
      for (const s of assetSizes()) rows.push({ section, ...s, p95: "", n: "", ratio: "" });
      rows.push({ section, name: "Requests before the first inbox", median: traffic.summary, p95: "", n: "1", ratio: "", target: "1 list + 1 batch" });
      rows.push({ section, name: "DOM mutations in a quiet refresh with nothing new", median: String(deep.quietMutations ?? "–"), p95: "", n: "1", ratio: deep.quietRequests, target: "0" });
    }

    const goals = goalRows({
      get: (name) => get(name, allLabel),
      before: before?.name ?? null,
      deep,
      deepBefore,
      floorDeep,
      long,
      big,
    });
    const table = renderTable(rows);
    const machine = machineLine();
    const text = `${machine}\n\n${renderGoals(goals, before !== null)}\n\n${table}\n`;
    console.log(text);
    if (opts.out) writeFileSync(opts.out, text);
  } finally {
    await geary?.stop();
    await xvfb.stop();
    rmSync(work, { recursive: true, force: true });
  }
}

// ---------------------------------------------------------------- goals

function startSession(program: Program, tools: { probe: string }, fb: string): ProbeSession {
  return ProbeSession.start({ probe: tools.probe, fb, region: program.region, settleMs: program.settleMs, command: program.command, env: program.env });
}

interface GoalInputs {
  get: (name: string) => StartSample[];
  before: string | null;
  deep: DeepResult;
  deepBefore: DeepResult | null;
  floorDeep: { fb: number[]; memory: Memory } | null;
  long: Map<string, LongListResult>;
  big: Map<string, BigMailResult[]>;
}

function goalRows(input: GoalInputs): Goal[] {
  const { get, before } = input;
  const goals: Goal[] = [];
  const both = <T>(f: (name: string, deep: DeepResult | null) => T) => [f("Tarnwell", input.deep), before ? f(before, input.deepBefore) : undefined] as const;
  const ms = (v: number | undefined, digits = 0) => (v === undefined ? "" : fmt(v, "ms", digits));
  const mb = (v: number | undefined) => (v === undefined ? "" : fmt(v, "MB"));
  const pss = (name: string) => median(get(name).map((s) => s.memory).filter((m): m is Memory => m !== null).map((m) => m.pssKb / 1024));
  goals.push(...startGoals(get, before));

  const floorKeyP95 = input.floorDeep ? p95(input.floorDeep.fb) : NaN;
  for (const [i, rows] of [[0, "60"], [1, "2,000"]] as const) {
    const [ours, old] = both((_, deep) => (deep?.keys[i] ? p95(deep.keys[i].fb) : undefined));
    goals.push({ name: `key → framebuffer p95, ${rows} rows`, ours: ms(ours, 1), before: ms(old, 1), floor: ms(floorKeyP95, 1), ratio: ours !== undefined ? `floor + ${fmt(ours - floorKeyP95, "ms", 1)}` : "", target: "≤ floor + 3 ms" });
  }
  {
    const [ours, old] = both((_, deep) => (deep?.keys[1] ? p95(deep.keys[1].frame) : undefined));
    goals.push({ name: "page key → frame p95, 2,000 rows", ours: ms(ours, 1), before: ms(old, 1), floor: "", ratio: "", target: "≤ 4 ms" });
    const [l, lb] = both((name) => input.long.get(name));
    const frame = (r: LongListResult | undefined) => (r?.keys ? p95(r.keys.frame) : undefined);
    goals.push({ name: `page key → frame p95, ${l?.rows ?? LONG_ROWS} rows`, ours: ms(frame(l), 1), before: ms(frame(lb), 1), floor: "", ratio: "", target: "≤ 4 ms" });
  }
  for (const [i, rows] of [[0, "60"], [1, "2,000"]] as const) {
    const open = (deep: DeepResult | null) => {
      const settled = deep?.opens[i]?.opened.map((x) => x.fbLast).filter((v): v is number => v !== null) ?? [];
      return settled.length ? p95(settled) : undefined;
    };
    const [ours, old] = both((_, deep) => open(deep));
    goals.push({ name: `prefetched thread open, framebuffer settled p95, ${rows} rows`, ours: ms(ours, 1), before: ms(old, 1), floor: "", ratio: "", target: "≤ 33 ms" });
  }
  {
    const [l, lb] = both((name) => input.long.get(name));
    const load = (r: LongListResult | undefined) => (r ? `${(r.loadMs / 1000).toFixed(1)} s to ${r.rows} rows` : "");
    goals.push({ name: `paging to ${LONG_ROWS} rows`, ours: load(l), before: load(lb), floor: "", ratio: "", target: "linear" });
    const pages = (r: LongListResult | undefined) => {
      if (!r || r.pageBusyMs.length < 4) return "";
      const tail = r.pageBusyMs.slice(-20);
      const head = r.pageBusyMs.slice(0, 20);
      return `${fmt(median(head), "ms", 1)} first 20, ${fmt(median(tail), "ms", 1)} last 20 (p95 ${fmt(p95(r.pageBusyMs), "ms", 1)})`;
    };
    goals.push({ name: "each further page, page-side (longest main-thread stretch, median)", ours: pages(l), before: pages(lb), floor: "", ratio: "", target: "≤ 30 ms" });
    const floorPss = pss("Floor");
    const [inbox, inboxBefore] = both((name) => pss(name));
    goals.push({ name: "PSS at the inbox, whole tree", ours: mb(inbox), before: mb(inboxBefore), floor: mb(floorPss), ratio: `floor + ${fmt(inbox - floorPss, "MB")}`, target: "≤ floor + 20 MB" });
    const memory = (r: LongListResult | undefined) => (r?.memory ? r.memory.pssKb / 1024 : undefined);
    goals.push({ name: `PSS at ${l?.rows ?? LONG_ROWS} rows, whole tree`, ours: mb(memory(l)), before: mb(memory(lb)), floor: "", ratio: "", target: "≤ 260 MB" });
    const perRow = (r: LongListResult | undefined) => (r?.memory && Number.isFinite(inbox) ? `${(((r.memory.pssKb / 1024 - inbox) * 1024) / Math.max(1, r.rows - 60)).toFixed(1)} KB` : "");
    goals.push({ name: "PSS per row beyond the first page", ours: perRow(l), before: perRow(lb), floor: "", ratio: "", target: "" });
  }
  for (const which of ["search", "palette"] as const) {
    const appear = (deep: DeepResult | null, part: "fb" | "frame") => {
      const all = deep?.overlays.flatMap((o) => o[which][part]) ?? [];
      return all.length ? p95(all) : undefined;
    };
    const [fb, fbBefore] = both((_, deep) => appear(deep, "fb"));
    const [frame, frameBefore] = both((_, deep) => appear(deep, "frame"));
    const pair = (a: number | undefined, b: number | undefined) => (a === undefined ? "" : `${ms(a, 1)} / ${ms(b, 1)}`);
    goals.push({ name: `${which} appears, key → panel painted p95 (framebuffer / page)`, ours: pair(fb, frame), before: pair(fbBefore, frameBefore), floor: "", ratio: "", target: "≤ 20 ms" });
  }
  {
    const [b, bb] = both((name) => input.big.get(name));
    const first = (r: BigMailResult[] | undefined) => {
      const v = r?.map((x) => x.frameMs).filter((x): x is number => x !== null) ?? [];
      return v.length ? `${fmt(median(v), "ms")} (framebuffer settled ${fmt(median(r!.map((x) => x.fbSettledMs).filter((x): x is number => x !== null)), "ms")})` : "";
    };
    goals.push({ name: "open a 10 MB HTML mail: Enter → mail frame loaded (median)", ours: first(b), before: first(bb), floor: "", ratio: "", target: "≤ 150 ms" });
    const held = (r: BigMailResult[] | undefined) => {
      const open = r?.filter((x) => x.before && x.open && x.after) ?? [];
      if (!open.length) return "";
      const grow = median(open.map((x) => (x.open!.pssKb - x.before!.pssKb) / 1024));
      const left = median(open.map((x) => (x.after!.pssKb - x.before!.pssKb) / 1024));
      return `+${grow.toFixed(0)} MB open, +${left.toFixed(0)} MB after Escape`;
    };
    goals.push({ name: "10 MB HTML mail: PSS while open / 3 s after Escape", ours: held(b), before: held(bb), floor: "", ratio: "", target: "returned on Escape" });
  }
  return goals;
}

/** The start-up rows of the goals (and the inbox's memory when asked), the baseline's in the same variant beside them. */
function startGoals(get: (name: string) => StartSample[], before: string | null, withMemory = false): Goal[] {
  const goals: Goal[] = [];
  const ms = (v: number | undefined, digits = 0) => (v === undefined || !Number.isFinite(v) ? "" : fmt(v, "ms", digits));
  const mb = (v: number | undefined) => (v === undefined ? "" : fmt(v, "MB"));
  const drawnMs = (name: string) => median(get(name).map((s) => s.drawnMs));
  const pss = (name: string) => median(get(name).map((s) => s.memory).filter((m): m is Memory => m !== null).map((m) => m.pssKb / 1024));
  const floorStart = drawnMs("Floor");
  // A start of the stored variant counts only when it did find the stored first screen.
  const storedStarts = (name: string) => get(name).filter((s) => s.trace?.storedFirstScreen === true);
  const storedMs = (name: string) => median(storedStarts(name).map((s) => s.drawnMs));
  const storedCell = (name: string) => {
    const found = storedStarts(name).length;
    const all = get(name).length;
    return found === 0 ? `none of ${all} found stored rows` : `${ms(storedMs(name))}${found < all ? ` (${found} of ${all} found stored rows)` : ""}`;
  };
  const start = storedMs("Tarnwell");
  const coldStart = drawnMs("Tarnwell, no stored rows");
  const coldBefore = before ? drawnMs(`${before}, no stored rows`) : undefined;
  goals.push({ name: "exec → 60 rows drawn, no stored rows (framebuffer, median)", ours: ms(coldStart), before: ms(coldBefore), floor: ms(floorStart), ratio: `floor + ${fmt(coldStart - floorStart, "ms")}`, target: "≤ floor + 100 ms" });
  goals.push({ name: "exec → 60 rows drawn, stored rows (framebuffer, median)", ours: storedCell("Tarnwell"), before: before ? storedCell(before) : "", floor: ms(floorStart), ratio: `floor + ${fmt(start - floorStart, "ms")}`, target: "≤ floor + 40 ms" });
  const trips = (v: number | undefined) => (v === undefined || !Number.isFinite(v) ? "" : `${v.toFixed(1)} round trips`);
  const growthOf = (name: string) => (drawnMs(`${name}, 30 ms per request`) - drawnMs(name)) / 30;
  goals.push({ name: "growth of start-up per 30 ms of request latency, no stored rows", ours: trips(growthOf("Tarnwell, no stored rows")), before: trips(before ? growthOf(`${before}, no stored rows`) : undefined), floor: "", ratio: "", target: "≤ 2.5 round trips" });
  const storedGrowthOf = (name: string) => (storedMs(`${name}, 30 ms per request`) - storedMs(name)) / 30;
  goals.push({ name: "growth of start-up per 30 ms of request latency, stored rows", ours: trips(storedGrowthOf("Tarnwell")), before: trips(before ? storedGrowthOf(before) : undefined), floor: "", ratio: "", target: "≤ 2.5 round trips" });
  if (!withMemory) return goals;
  const floorPss = pss("Floor");
  const inbox = pss("Tarnwell");
  goals.push({ name: "PSS at the inbox, whole tree", ours: mb(inbox), before: mb(before ? pss(before) : undefined), floor: mb(floorPss), ratio: `floor + ${fmt(inbox - floorPss, "MB")}`, target: "≤ floor + 20 MB" });
  return goals;
}

/**
 * Where a start's time goes: each step of the page's trace (the document's
 * time origin, bridge calls, fetches, busy stretches of the main thread) as
 * the median of its start and end in milliseconds after exec. A step that
 * repeats is numbered by its turn.
 */
function renderStages(programs: Array<[string, StartSample[]]>): string {
  const sections: string[] = [];
  for (const [name, list] of programs) {
    const steps = new Map<string, { start: number[]; end: number[] }>();
    const changes: number[] = [];
    const add = (what: string, start: number, end?: number) => {
      const step = steps.get(what) ?? { start: [], end: [] };
      step.start.push(start);
      if (end !== undefined) step.end.push(end);
      steps.set(what, step);
    };
    for (const sample of list) {
      const trace = sample.trace;
      if (!trace) continue;
      const offset = (trace.origin as number) - (trace.execEpoch as number);
      add("document time origin", offset);
      const turns = new Map<string, number>();
      for (const e of trace.entries as Array<{ what: string; start: number; end?: number }>) {
        const turn = (turns.get(e.what) ?? 0) + 1;
        turns.set(e.what, turn);
        add(turn > 1 ? `${e.what} #${turn}` : e.what, offset + e.start, e.end === undefined ? undefined : offset + e.end);
      }
      if (typeof trace.domAt === "number") add("60 rows in the document", trace.domAt - (trace.execEpoch as number));
      if (sample.markMs !== null) add("inbox mark (frame after 60 rows)", sample.markMs);
      add("framebuffer first change", sample.firstMs);
      add("framebuffer settled", sample.drawnMs);
      changes.push(sample.changes);
    }
    if (!steps.size) continue;
    const drewStored = list.filter((sample) => sample.trace?.storedFirstScreen === true).length;
    const lines = [
      `**Stages: ${name}** (ms after exec, medians over ${list.length} starts; ${drewStored} found a stored first screen; the region changed ${median(changes).toFixed(0)} times, median)`,
      "",
      "| Step | Start | End | n |",
      "| --- | ---: | ---: | ---: |",
    ];
    const ordered = [...steps].sort((a, b) => median(a[1].start) - median(b[1].start));
    for (const [what, step] of ordered)
      lines.push(`| ${what.replace(/\|/g, "\\|")} | ${median(step.start).toFixed(0)} | ${step.end.length ? median(step.end).toFixed(0) : ""} | ${step.start.length} |`);
    sections.push(lines.join("\n"));
  }
  return sections.join("\n\n");
}

// ---------------------------------------------------------------- traffic

async function startTraffic(program: Program, tools: { probe: string }, fb: string, fake: FakeControl): Promise<{ summary: string }> {
  await fake.clearRequests();
  const session = ProbeSession.start({ probe: tools.probe, fb, region: program.region, settleMs: program.settleMs, command: program.command, env: program.env });
  try {
    await session.drawn();
    const mark = await session.mark("inbox");
    const requests = await fake.requests();
    const before = requests.filter((r) => r.at <= (mark.domAt as number) && r.batch === undefined);
    const counts = new Map<string, number>();
    for (const r of before) counts.set(r.endpoint, (counts.get(r.endpoint) ?? 0) + 1);
    const summary = [...counts].map(([e, n]) => `${n} ${e}`).join(", ") || "none";
    return { summary };
  } finally {
    await session.quit();
  }
}

// ---------------------------------------------------------------- deep run

interface DeepResult {
  keys: KeySeries[];
  overlays: OverlaySeries[];
  opens: OpenSeries[];
  memoryAfter: Memory | null;
  rowsLoaded: number;
  quietMutations: number | null;
  quietRequests: string;
}

interface OpenSeries {
  rows: number;
  opened: Array<{ frameMs: number | null; fbFirst: number | null; fbLast: number | null }>;
  closeFrame: number[];
}

/** Enter opens the selected row and prefetches the next; Escape back, j, and Enter opens that prefetched one. */
async function openSeries(session: ProbeSession, rows: number, count: number): Promise<OpenSeries> {
  const series: OpenSeries = { rows, opened: [], closeFrame: [] };
  await session.keySettle("Return", 300);
  await session.sleep(400);
  for (let i = 0; i < count; i++) {
    const c = session.markCount();
    await session.keySettle("Escape", 200);
    const closed = await session.mark("close", 10_000, c).catch(() => null as Mark | null);
    if (closed) series.closeFrame.push(closed.frameMs as number);
    await session.sleep(150);
    await session.keyChange("j", 300);
    await session.sleep(150);
    const m = session.markCount();
    const { firstMs, lastMs } = await session.keySettle("Return", 200);
    const open = await session.mark("open", 5000, m).catch(() => null as Mark | null);
    series.opened.push({ frameMs: open ? (open.frameMs as number) : null, fbFirst: firstMs, fbLast: lastMs });
    await session.sleep(250);
  }
  await session.keySettle("Escape", 200);
  await session.mark("close", 10_000, session.markCount() - 1).catch(() => null);
  return series;
}

async function deepRun(program: Program, tools: { probe: string }, fb: string, fake: FakeControl, pinned: boolean, keysOnly = false): Promise<DeepResult> {
  log(`deep run${pinned ? " on 2 cores" : ""}`);
  const session = ProbeSession.start({
    probe: tools.probe,
    fb,
    region: program.region,
    settleMs: program.settleMs,
    command: program.command,
    env: program.env,
    ...(pinned ? { cpus: PINNED, probeCpus: `2-${cpus().length - 1}` } : {}),
  });
  const result: DeepResult = { keys: [], overlays: [], opens: [], memoryAfter: null, rowsLoaded: 0, quietMutations: null, quietRequests: "" };
  try {
    await session.drawn();
    await session.mark("inbox");
    await session.focus();
    // Past the start's deferred work (the palette joins the document at the
    // first idle moment, at most a second after the first frame), which would
    // otherwise count as the quiet refresh's mutations.
    await session.sleep(1500);

    if (!keysOnly) {
      await fake.clearRequests();
      const n = session.markCount();
      await session.command("key F9 change 50");
      const quiet = await session.mark("quiet-refresh", 10_000, n);
      result.quietMutations = quiet.mutations as number;
      const requests = (await fake.requests()).filter((r) => r.batch === undefined);
      const counts = new Map<string, number>();
      for (const r of requests) counts.set(r.endpoint, (counts.get(r.endpoint) ?? 0) + 1);
      result.quietRequests = [...counts].map(([e, c]) => `${c} ${e}`).join(", ");
    }

    log("keys at 60 rows");
    result.keys.push(await pressSeries(session, 60, PRESSES));
    if (!keysOnly) {
      log("overlays at 60 rows");
      result.overlays.push(await overlaySeries(session, 60, OVERLAYS));
      log(`opening ${Math.floor(OPENS / 2)} threads at 60 rows`);
      result.opens.push(await openSeries(session, 60, Math.floor(OPENS / 2)));
      // The selection back to the top row, where the 2,000-row series starts.
      for (let i = 0; i < Math.floor(OPENS / 2) + 2; i++) await session.keyChange("k", 60);
      await session.settle(300, 5000);
    }

    const n = session.markCount();
    await session.command("key F8 change 50");
    const loaded = await session.mark("rows", 120_000, n);
    result.rowsLoaded = loaded.rows as number;
    await session.settle(500, 10_000);
    log(`keys at ${result.rowsLoaded} rows`);
    result.keys.push(await pressSeries(session, result.rowsLoaded, PRESSES));

    if (!keysOnly) {
      log(`overlays at ${result.rowsLoaded} rows`);
      result.overlays.push(await overlaySeries(session, result.rowsLoaded, OVERLAYS));
      log(`opening ${OPENS - Math.floor(OPENS / 2)} threads at ${result.rowsLoaded} rows`);
      result.opens.push(await openSeries(session, result.rowsLoaded, OPENS - Math.floor(OPENS / 2)));
      await session.sleep(1500);
      result.memoryAfter = treeMemory(session.pid);
    }
  } finally {
    await session.quit();
  }
  return result;
}

async function floorRun(program: Program, tools: { probe: string }, fb: string): Promise<{ fb: number[]; memory: Memory } | null> {
  const session = ProbeSession.start({ probe: tools.probe, fb, region: program.region, settleMs: program.settleMs, command: program.command, env: program.env });
  try {
    if (!(await session.drawn())) return null;
    await session.focus();
    await session.sleep(500);
    const series = await pressSeries(session, 60, PRESSES);
    return { fb: series.fb, memory: treeMemory(session.pid) };
  } finally {
    await session.quit();
  }
}

// ---------------------------------------------------------------- sizes

function assetSizes(): Array<{ name: string; median: string; target: string }> {
  const dist = path.join(BUILD, "page-dist");
  const files: string[] = [];
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else files.push(full);
    }
  };
  walk(dist);
  // The document holds the script and the style sheet; older builds linked them as files.
  const html = files.filter((f) => f.endsWith(".html")).map((f) => readFileSync(f, "utf8")).join("");
  const elements = (text: string, tag: string) => [...text.matchAll(new RegExp(`<${tag}[^>]*>([\\s\\S]*?)</${tag}>`, "g"))].map((m) => m[1]);
  // Style elements are looked for outside the script, which builds mail frames' own.
  const inline = (tag: string) =>
    (tag === "script" ? elements(html, "script") : elements(html.replace(/<script[^>]*>[\s\S]*?<\/script>/g, ""), tag)).map((text) => Buffer.from(text));
  const sized = (ext: string) => {
    const chosen = files.filter((f) => f.endsWith(ext));
    const inlined = inline(ext === ".js" ? "script" : "style").filter((b) => b.length > 0);
    const body = Buffer.concat([...chosen.map((f) => readFileSync(f)), ...inlined]);
    const gz = gzipSync(body, { level: 9 }).length;
    const br = brotliCompressSync(body, { params: { [zlib.BROTLI_PARAM_QUALITY]: 11 } }).length;
    return { raw: body.length, gz, br, count: chosen.length + inlined.length };
  };
  const kb = (n: number) => `${(n / 1024).toFixed(1)} KB`;
  const js = sized(".js");
  const css = sized(".css");
  const stripped = path.join(BUILD, "bench/tarnwell.stripped");
  execFileSync("strip", ["-o", stripped, path.join(BUILD, "src/tarnwell")]);
  const binary = statSync(stripped).size;
  return [
    { name: `Page script (${js.count} part, ${kb(js.raw)} raw): gzip / brotli`, median: `${kb(js.gz)} / ${kb(js.br)}`, target: "≤ 40 KB gzip" },
    { name: `Style sheet (${css.count} part, ${kb(css.raw)} raw): gzip / brotli`, median: `${kb(css.gz)} / ${kb(css.br)}`, target: "≤ 6 KB gzip" },
    { name: "Stripped binary", median: `${(binary / 1024 / 1024).toFixed(2)} MB`, target: "≤ 3 MB" },
  ];
}

function machineLine(): string {
  const model = cpus()[0]?.model ?? "unknown CPU";
  const webkit = (() => {
    try {
      return execFileSync("pkg-config", ["--modversion", "webkit2gtk-4.1"], { encoding: "utf8" }).trim();
    } catch {
      return "?";
    }
  })();
  const geary = (() => {
    try {
      return execFileSync("dpkg-query", ["-W", "-f=${Version}", "geary"], { encoding: "utf8" }).trim();
    } catch {
      return "not installed";
    }
  })();
  return (
    `Machine: ${cpus().length} cores (nproc), ${model}, ${(totalmem() / 2 ** 30).toFixed(1)} GiB RAM; ` +
    `WebKitGTK ${webkit}, Geary ${geary}; Xvfb 1920x1080x24, compositing off; ` +
    `${RUNS} runs after ${WARMUPS} warm-ups, interleaved; ${new Date().toISOString().slice(0, 10)}`
  );
}

main().catch((error) => {
  console.error("bench:", error instanceof Error ? error.stack : error);
  process.exit(1);
});
