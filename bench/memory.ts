// Where the memory goes: PSS per process of the tree (UI, web, network) and,
// in each, per kind of mapping (malloc heap, anonymous, shared backing stores,
// libraries, fonts), at the inbox and again later, optionally after paging
// to many rows; programs interleaved, each started fresh per round, beside the
// floor. Run inside the rig:
//
//   scripts/with-rig --no-dovecot -- node --import tsx bench/memory.ts \
//     --app new=build-bench/src/tarnwell --app old=OTHER/src/tarnwell \
//     [--floor build-bench/bench/floor] [--rounds 3] [--wait 1000] [--late 5000] [--rows 10000] \
//     [--env old:MALLOC_ARENA_MAX=2] [--top]
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { benchMessages } from "./lib/mailbox";
import { ProbeSession } from "./lib/probe";
import { type TreePages, treePages } from "./lib/pages";
import { coarseKinds, type ProcessMemory, treeBreakdown } from "./lib/smaps";
import { appEnv, displayEnv, FakeControl, startXvfb, storeTokens } from "./lib/services";
import { median } from "./lib/stats";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const { values: opts } = parseArgs({
  options: {
    app: { type: "string", multiple: true, default: [] },
    /** NAME:VAR=VALUE, an environment variable for one program only. */
    env: { type: "string", multiple: true, default: [] },
    floor: { type: "string" },
    rounds: { type: "string", default: "3" },
    /** Milliseconds after the inbox is drawn before the first sample (bench/run takes 1000). */
    wait: { type: "string", default: "1000" },
    /** Milliseconds after the first sample before the second. */
    late: { type: "string", default: "5000" },
    /** Page to this many rows after the inbox samples (0: stay at the inbox). */
    rows: { type: "string", default: "0" },
    /** Print the largest mappings of every process of the last round. */
    top: { type: "boolean", default: false },
    /** Copy every process's smaps at each moment into this directory, for a closer look. */
    dump: { type: "string" },
    /** Also count the tree's distinct physical pages (each once, whoever else maps it): needs root. */
    pages: { type: "boolean", default: false },
  },
  strict: true,
});
const log = (...args: unknown[]) => console.error("memory:", ...args);

interface Program {
  name: string;
  command: string[];
  env: NodeJS.ProcessEnv;
  app: boolean;
}

type Sample = ProcessMemory[];
const samples = new Map<string, Sample[]>();
const pageSamples = new Map<string, TreePages[]>();
/** Rows in the list after paging, per program and round. */
const rowsLoaded = new Map<string, number[]>();
/** The first page's rows: what the inbox sample holds. */
const FIRST_PAGE_ROWS = 60;
function keep(key: string, sample: Sample, root: number): void {
  samples.set(key, [...(samples.get(key) ?? []), sample]);
  if (opts.pages) pageSamples.set(key, [...(pageSamples.get(key) ?? []), treePages(root)]);
  if (!opts.dump) return;
  mkdirSync(opts.dump, { recursive: true });
  const round = samples.get(key)!.length;
  for (const proc of sample) {
    try {
      const name = `${key.replace(/[| ]/g, "-")}-${round}-${proc.role}-${proc.pid}`;
      writeFileSync(path.join(opts.dump, `${name}.smaps`), readFileSync(`/proc/${proc.pid}/smaps`));
      writeFileSync(path.join(opts.dump, `${name}.status`), readFileSync(`/proc/${proc.pid}/status`));
    } catch {
      // ended
    }
  }
}

async function measure(program: Program, probe: string, fb: string, rows: number): Promise<void> {
  log(`${program.name}: start`);
  const session = ProbeSession.start({ probe, fb, region: [250, 60, 900, 680], settleMs: 400, command: program.command, env: program.env });
  try {
    await session.drawn();
    // A program run without the page probe (TARNWELL_BENCH_SCRIPT= for it) logs no marks.
    const marks = program.app && Boolean(program.env.TARNWELL_BENCH_SCRIPT);
    if (marks) await session.mark("inbox");
    await session.sleep(Number(opts.wait));
    keep(`${program.name}|inbox`, treeBreakdown(session.pid), session.pid);
    await session.sleep(Number(opts.late));
    keep(`${program.name}|late`, treeBreakdown(session.pid), session.pid);
    if (marks && rows > 60) {
      await session.focus();
      const n = session.markCount();
      await session.command(`key ${rows > 2000 ? "shift+F8" : "F8"} change 50`);
      const loaded = await session.mark("rows", 600_000, n);
      rowsLoaded.set(program.name, [...(rowsLoaded.get(program.name) ?? []), Number(loaded.rows)]);
      await session.settle(500, 20_000);
      await session.sleep(1500);
      keep(`${program.name}|rows`, treeBreakdown(session.pid), session.pid);
      await session.sleep(Number(opts.late));
      keep(`${program.name}|rows late`, treeBreakdown(session.pid), session.pid);
    }
  } catch (error) {
    log(`${program.name}:`, String(error));
  } finally {
    await session.quit();
  }
}

const mb = (kb: number) => (kb / 1024).toFixed(1);

/** One table per moment: a row per program and role, PSS per kind (medians over rounds). */
function report(programs: Program[], moment: string): string[] {
  const lines: string[] = [];
  const byRow = new Map<string, Array<Record<string, number>>>();
  for (const program of programs) {
    for (const sample of samples.get(`${program.name}|${moment}`) ?? []) {
      const perRole = new Map<string, Record<string, number>>();
      const total: Record<string, number> = { total: 0, private: 0 };
      for (const proc of sample) {
        const role = perRole.get(proc.role) ?? { total: 0, private: 0 };
        role.total += proc.pssKb;
        total.total += proc.pssKb;
        role.private += proc.ussKb;
        total.private += proc.ussKb;
        for (const [kind, kb] of Object.entries(coarseKinds(proc.kinds))) {
          role[kind] = (role[kind] ?? 0) + kb;
          total[kind] = (total[kind] ?? 0) + kb;
        }
        perRole.set(proc.role, role);
      }
      for (const [role, values] of [...perRole, ["tree", total] as const]) {
        const key = `${program.name}|${role}`;
        byRow.set(key, [...(byRow.get(key) ?? []), values]);
      }
    }
  }
  if (byRow.size === 0) return lines;
  const kinds = [...new Set([...byRow.values()].flatMap((list) => list.flatMap((v) => Object.keys(v))))]
    .filter((k) => k !== "total" && k !== "private")
    .sort();
  lines.push(`\n${moment}: PSS in MB, medians (n)`);
  lines.push(`| program | process | PSS | private | ${kinds.join(" | ")} |`);
  lines.push(`| --- | --- | ---: | ---: | ${kinds.map(() => "---:").join(" | ")} |`);
  for (const [key, list] of byRow) {
    const [name, role] = key.split("|");
    const cell = (k: string) => mb(median(list.map((v) => v[k] ?? 0)));
    lines.push(`| ${name} | ${role} (${list.length}) | ${cell("total")} | ${cell("private")} | ${kinds.map(cell).join(" | ")} |`);
  }
  const totals = programs.map((p) => {
    const list = byRow.get(`${p.name}|tree`) ?? [];
    return `${p.name} ${list.map((v) => mb(v.total)).join(", ")}`;
  });
  lines.push(`tree totals per round: ${totals.join("; ")}`);
  return lines;
}

/**
 * The tree's distinct pages per program (medians over rounds): totals, then
 * each role's kinds of mapping, the rows that differ most between programs first.
 */
function pagesReport(programs: Program[], moment: string): string[] {
  const per = programs
    .map((p) => ({ name: p.name, list: pageSamples.get(`${p.name}|${moment}`) ?? [] }))
    .filter((p) => p.list.length > 0);
  if (per.length === 0) return [];
  const med = (list: TreePages[], value: (t: TreePages) => number) => median(list.map(value));
  const lines = [`\n${moment}: distinct pages of the tree in MB (each page once, whoever else maps it), medians`];
  lines.push(`| program | pages | not mapped outside | processes | threads UI / web / network |`);
  lines.push(`| --- | ---: | ---: | ---: | --- |`);
  for (const { name, list } of per) {
    const threads = ["UI", "web", "network"].map((role) => med(list, (t) => t.threads.get(role) ?? 0)).join(" / ");
    lines.push(`| ${name} (${list.length}) | ${mb(med(list, (t) => t.totalKb))} | ${mb(med(list, (t) => t.ownKb))} | ${med(list, (t) => t.processes)} | ${threads} |`);
  }
  lines.push(`pages per round: ${per.map(({ name, list }) => `${name} ${list.map((t) => mb(t.totalKb)).join(", ")}`).join("; ")}`);
  if (moment.startsWith("rows")) lines.push(`per row beyond the first page (against the inbox, medians): ${per.map(({ name, list }) => `${name} ${perRow(name, list)}`).join("; ")}`);
  const kinds = new Set(per.flatMap(({ list }) => list.flatMap((t) => [...t.kinds.keys()])));
  const rows = [...kinds].map((kind) => ({ kind, values: per.map(({ list }) => med(list, (t) => t.kinds.get(kind) ?? 0)) }));
  const spread = (values: number[]) => Math.max(...values) - Math.min(...values);
  rows.sort((a, b) => spread(b.values) - spread(a.values) || Math.max(...b.values) - Math.max(...a.values));
  lines.push(`\n| process and kind | ${per.map((p) => p.name).join(" | ")} |`);
  lines.push(`| --- | ${per.map(() => "---:").join(" | ")} |`);
  for (const { kind, values } of rows) {
    if (Math.max(...values) < 100) continue;
    lines.push(`| ${kind} | ${values.map(mb).join(" | ")} |`);
  }
  return lines;
}

/** The tree's growth from the inbox to `list`, in kB a row loaded beyond the first page. */
function perRow(name: string, list: TreePages[]): string {
  const inbox = pageSamples.get(`${name}|inbox`) ?? [];
  const rows = median(rowsLoaded.get(name) ?? []);
  if (inbox.length === 0 || !(rows > FIRST_PAGE_ROWS)) return "–";
  const grownKb = median(list.map((t) => t.totalKb)) - median(inbox.map((t) => t.totalKb));
  return `${(grownKb / (rows - FIRST_PAGE_ROWS)).toFixed(2)} kB (${mb(grownKb)} MB over ${rows - FIRST_PAGE_ROWS} rows)`;
}

function topLines(programs: Program[]): string[] {
  const lines: string[] = [];
  for (const program of programs) {
    for (const moment of ["inbox", "late", "rows", "rows late"]) {
      const last = samples.get(`${program.name}|${moment}`)?.at(-1);
      if (!last) continue;
      for (const proc of last) {
        lines.push(`\n${program.name} ${moment} ${proc.role} ${proc.pid}: ${mb(proc.pssKb)} MB PSS, ${mb(proc.ussKb)} MB private`);
        for (const [kind, kb] of Object.entries(proc.kinds).sort((a, b) => b[1] - a[1]).slice(0, 14)) lines.push(`  ${mb(kb).padStart(7)}  ${kind}`);
        for (const m of proc.top) lines.push(`  mapping ${mb(m.pssKb).padStart(7)} of ${mb(m.sizeKb)} MB  ${m.name || "(anon)"}`);
      }
    }
  }
  return lines;
}

async function main(): Promise<void> {
  if (!process.env.TARNWELL_FAKE_CONTROL) throw new Error("run it inside scripts/with-rig");
  const probe = path.join(root, "build-bench/bench/probe");
  execFileSync("mkdir", ["-p", path.dirname(probe)]);
  execFileSync("cc", ["-O2", "-Wall", "-o", probe, path.join(root, "bench/probe.c"), "-lX11", "-lXtst", "-lutil"]);
  const work = mkdtempSync(path.join(tmpdir(), "tarnwell-memory-"));
  const xvfb = await startXvfb(path.join(work, "xvfb"));
  const fake = new FakeControl(process.env.TARNWELL_FAKE_CONTROL);
  const rows = Number(opts.rows);
  const extra = (name: string): NodeJS.ProcessEnv => {
    const env: NodeJS.ProcessEnv = {};
    for (const spec of opts.env!) {
      const colon = spec.indexOf(":");
      const eq = spec.indexOf("=", colon);
      if (spec.slice(0, colon) === name) env[spec.slice(colon + 1, eq)] = spec.slice(eq + 1);
    }
    return env;
  };
  const programs: Program[] = opts.app!.map((spec) => {
    const at = spec.indexOf("=");
    const name = spec.slice(0, at);
    return {
      name,
      command: [path.resolve(spec.slice(at + 1))],
      env: { ...appEnv(xvfb.display), XDG_DATA_HOME: path.join(work, "data", name), ...extra(name) },
      app: true,
    };
  });
  if (opts.floor) programs.push({ name: "floor", command: [path.resolve(opts.floor)], env: { ...displayEnv(xvfb.display), ...extra("floor") }, app: false });
  if (programs.length === 0) throw new Error("name at least one --app NAME=BINARY or --floor BINARY");
  try {
    const newest = Date.now() - 60_000;
    log(`seeding ${Math.max(1000, rows + 60)} messages`);
    await fake.seed(benchMessages(Math.max(1000, rows + 60), newest));
    await storeTokens(fake);
    for (let round = 0; round < Number(opts.rounds); round++) {
      for (const program of programs) await measure(program, probe, xvfb.fb, rows);
      log(`round ${round + 1} done`);
    }
  } finally {
    await xvfb.stop();
    rmSync(work, { recursive: true, force: true });
  }
  const moments = ["inbox", "late", "rows", "rows late"];
  const lines = moments.flatMap((moment) => report(programs, moment));
  if (opts.pages) lines.push(...moments.flatMap((moment) => pagesReport(programs, moment)));
  if (opts.top) lines.push(...topLines(programs));
  console.log(lines.join("\n"));
}

main().catch((error) => {
  console.error("memory:", error instanceof Error ? error.stack : error);
  process.exit(1);
});
