// The starts of several builds, interleaved, each started fresh per round:
// exec to the list region settled, with stored rows (each build keeps its web
// data in a home of its own) and optionally without, and where the time goes
// (the page's trace, as bench/run --start-only prints it, in short). Run inside
// the rig:
//
//   scripts/with-rig --no-dovecot -- node --import tsx bench/starts.ts \
//     --app new=build-bench/src/tarnwell --app old=OTHER/src/tarnwell \
//     [--floor build-bench/bench/floor] [--rounds 8] [--cold] [--env new:VAR=VALUE] [--all-stages] [--changes]
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { parseArgs } from "node:util";
import { benchMessages } from "./lib/mailbox";
import { type Mark, ProbeSession } from "./lib/probe";
import { appEnv, displayEnv, FakeControl, startXvfb, storeTokens } from "./lib/services";
import { median, p95 } from "./lib/stats";

const { values: opts } = parseArgs({
  options: {
    app: { type: "string", multiple: true, default: [] },
    /** NAME:VAR=VALUE, an environment variable for one program only. */
    env: { type: "string", multiple: true, default: [] },
    floor: { type: "string" },
    rounds: { type: "string", default: "8" },
    warmups: { type: "string", default: "1" },
    /** Also each build without stored rows (an empty home every time). */
    cold: { type: "boolean", default: false },
    /** Every step of the trace, not only the main ones. */
    "all-stages": { type: "boolean", default: false },
    /** Print every change of the list region of every start (time after exec and sampled rows changed). */
    changes: { type: "boolean", default: false },
  },
  strict: true,
});
const log = (...args: unknown[]) => console.error("starts:", ...args);
// Time after drawing for local storage to reach the disk before the quit.
const STORAGE_FLUSH_MS = 3000;
const REGION: [number, number, number, number] = [250, 60, 900, 680];
const MAIN_STEPS = [
  "document time origin",
  "mark stored first screen drawn",
  "DOMContentLoaded",
  "load event",
  "frame after the load event",
  "first row in the document",
  "frame after the first row",
  "framebuffer first change",
  "inbox mark (frame after 60 rows)",
  "framebuffer settled",
];

interface Program {
  name: string;
  command: string[];
  env: NodeJS.ProcessEnv;
  marks: boolean;
  keepsData: boolean;
  before?(): void;
}

interface Sample {
  firstMs: number;
  lastMs: number;
  changes: number;
  markMs: number | null;
  trace: Mark | null;
  execEpoch: number;
  changeLog: string;
  /** The host's own marks (kind "host"), where a build logs them. */
  hostMarks: Mark[];
}

const samples = new Map<string, Sample[]>();

let startCount = 0;
async function startOnce(program: Program, probe: string, fb: string, work: string): Promise<Sample | null> {
  program.before?.();
  const changesFile = path.join(work, `changes-${++startCount}.txt`);
  const session = ProbeSession.start({ probe, fb, region: REGION, settleMs: 400, command: program.command, env: { ...program.env, PROBE_CHANGES: changesFile } });
  try {
    const drawn = await session.drawn();
    if (!drawn) return null;
    let markMs: number | null = null;
    let trace: Mark | null = null;
    if (program.marks) {
      trace = await session.mark("trace", 10_000).catch(() => null);
      const mark = await session.mark("inbox", 100).catch(() => null);
      markMs = mark ? mark.at - session.execEpoch : null;
      if (trace && mark) trace = { ...trace, domAt: mark.domAt };
    }
    if (program.keepsData) await session.sleep(STORAGE_FLUSH_MS);
    const changeLog = existsSync(changesFile)
      ? readFileSync(changesFile, "utf8")
          .split("\n")
          .filter((line) => line.startsWith("change ") || line.startsWith("start "))
          .map((line) => line.split(" ").slice(1).map((v) => Math.round(Number(v))).join(":"))
          .join(" ")
      : "";
    const hostMarks = session.marks.filter((m) => m.kind === "host");
    return { firstMs: drawn.firstMs, lastMs: drawn.lastMs, changes: drawn.changes, markMs, trace, execEpoch: session.execEpoch, changeLog, hostMarks };
  } finally {
    await session.quit();
  }
}

function stages(list: Sample[]): Map<string, number[]> {
  const steps = new Map<string, number[]>();
  const add = (what: string, at: number) => steps.set(what, [...(steps.get(what) ?? []), at]);
  for (const sample of list) {
    add("framebuffer first change", sample.firstMs);
    add("framebuffer settled", sample.lastMs);
    if (sample.markMs !== null) add("inbox mark (frame after 60 rows)", sample.markMs);
    for (const mark of sample.hostMarks) add(`host ${mark.what}`, (mark.at as number) - sample.execEpoch);
    const trace = sample.trace;
    if (!trace) continue;
    const offset = (trace.origin as number) - sample.execEpoch;
    add("document time origin", offset);
    const turns = new Map<string, number>();
    for (const e of trace.entries as Array<{ what: string; start: number; end?: number }>) {
      const turn = (turns.get(e.what) ?? 0) + 1;
      turns.set(e.what, turn);
      const what = turn > 1 ? `${e.what} #${turn}` : e.what;
      add(what, offset + e.start);
      if (e.end !== undefined && e.end !== e.start) add(`${what} (end)`, offset + e.end);
    }
  }
  return steps;
}

function render(programs: Program[]): string {
  const lines: string[] = [];
  const names = programs.map((p) => p.name);
  lines.push(`| Build | settled median | p95 | first change | origin → settled | changes | n |`, `| --- | ---: | ---: | ---: | ---: | ---: | ---: |`);
  for (const name of names) {
    const list = samples.get(name) ?? [];
    const origins = list.map((s) => (s.trace ? (s.trace.origin as number) - s.execEpoch : NaN)).filter((v) => !Number.isNaN(v));
    const share = list.filter((s) => s.trace).map((s) => s.lastMs - ((s.trace!.origin as number) - s.execEpoch));
    lines.push(
      `| ${name} | ${median(list.map((s) => s.lastMs)).toFixed(0)} | ${p95(list.map((s) => s.lastMs)).toFixed(0)} | ${median(list.map((s) => s.firstMs)).toFixed(0)} | ${origins.length ? median(share).toFixed(0) : ""} | ${median(list.map((s) => s.changes)).toFixed(0)} | ${list.length} |`,
    );
  }
  // Spans between two steps of the same start, medians per build.
  const spans: Array<[string, string, string]> = [
    ["origin → stored screen drawn", "document time origin", "mark stored first screen drawn"],
    ["origin → DOMContentLoaded", "document time origin", "DOMContentLoaded"],
    ["DOMContentLoaded → load event", "DOMContentLoaded", "load event"],
    ["load event → its frame", "load event", "frame after the load event"],
    ["that frame → framebuffer settled", "frame after the load event", "framebuffer settled"],
    ["origin → framebuffer settled", "document time origin", "framebuffer settled"],
  ];
  lines.push("", `| Span (ms, median per start) | ${names.join(" | ")} |`, `| --- | ${names.map(() => "---:").join(" | ")} |`);
  for (const [label, from, to] of spans) {
    const cells = names.map((n) => {
      const d = (samples.get(n) ?? []).map((sample) => {
        const steps = stages([sample]);
        return steps.get(from) && steps.get(to) ? steps.get(to)![0] - steps.get(from)![0] : NaN;
      }).filter((v) => !Number.isNaN(v));
      return d.length ? median(d).toFixed(0) : "";
    });
    lines.push(`| ${label} | ${cells.join(" | ")} |`);
  }
  const all = new Map<string, Map<string, number[]>>(names.map((n) => [n, stages(samples.get(n) ?? [])]));
  const whats = new Set<string>();
  for (const steps of all.values()) for (const what of steps.keys()) whats.add(what);
  const shown = [...whats].filter((w) => opts["all-stages"] || MAIN_STEPS.includes(w));
  const order = (w: string) => Math.min(...names.map((n) => (all.get(n)!.get(w) ? median(all.get(n)!.get(w)!) : Infinity)));
  shown.sort((a, b) => order(a) - order(b));
  lines.push("", `| Step (ms after exec, median) | ${names.join(" | ")} |`, `| --- | ${names.map(() => "---:").join(" | ")} |`);
  for (const what of shown) {
    lines.push(`| ${what} | ${names.map((n) => (all.get(n)!.get(what) ? median(all.get(n)!.get(what)!).toFixed(0) : "")).join(" | ")} |`);
  }
  if (opts.changes) {
    lines.push("", "Changes of the list region (ms after exec : sampled rows changed), each start:");
    const keySteps = ["document time origin", "mark stored first screen drawn", "load event", "frame after the load event", "framebuffer settled"];
    for (const name of names)
      for (const sample of samples.get(name) ?? []) {
        const steps = stages([sample]);
        const marks = keySteps.map((what) => `${what}=${steps.get(what)?.[0]?.toFixed(0) ?? "-"}`).join(", ");
        lines.push(`- ${name}: ${sample.changeLog} [${marks}]`);
      }
  }
  return lines.join("\n");
}

async function main(): Promise<void> {
  const work = mkdtempSync(path.join(tmpdir(), "tarnwell-starts-"));
  const xvfb = await startXvfb(path.join(work, "xvfb"));
  const fake = new FakeControl(process.env.TARNWELL_FAKE_CONTROL!);
  const probe = path.resolve("build-bench/bench/probe");
  try {
    await fake.seed(benchMessages(1000, Date.now() - 60_000));
    await storeTokens(fake);
    const extraEnv = (name: string) =>
      Object.fromEntries(
        opts.env
          .filter((e) => e.startsWith(`${name}:`))
          .map((e) => e.slice(name.length + 1))
          .map((e) => [e.slice(0, e.indexOf("=")), e.slice(e.indexOf("=") + 1)]),
      );
    const programs: Program[] = [];
    for (const spec of opts.app) {
      const [name, binary] = [spec.slice(0, spec.indexOf("=")), spec.slice(spec.indexOf("=") + 1)];
      const env = { ...appEnv(xvfb.display), ...extraEnv(name) };
      programs.push({ name, command: [path.resolve(binary)], env: { ...env, XDG_DATA_HOME: path.join(work, "data", name) }, marks: true, keepsData: true });
      if (opts.cold) {
        const home = path.join(work, "data", `${name}-cold`);
        programs.push({
          name: `${name}, no stored rows`,
          command: [path.resolve(binary)],
          env: { ...env, XDG_DATA_HOME: home },
          marks: true,
          keepsData: false,
          before: () => rmSync(home, { recursive: true, force: true }),
        });
      }
    }
    if (opts.floor) programs.push({ name: "floor", command: [path.resolve(opts.floor)], env: displayEnv(xvfb.display), marks: false, keepsData: false });
    const warmups = Number(opts.warmups);
    const rounds = Number(opts.rounds);
    for (let round = 0; round < warmups + rounds; round++) {
      for (const program of programs) {
        const sample = await startOnce(program, probe, xvfb.fb, work).catch((error) => (log(program.name, String(error)), null));
        if (!sample || round < warmups) continue;
        if (program.keepsData && sample.trace && sample.trace.storedFirstScreen !== true) log(`${program.name}: no stored first screen found`);
        samples.set(program.name, [...(samples.get(program.name) ?? []), sample]);
      }
      log(`round ${round + 1}/${warmups + rounds} done`);
    }
    console.log(render(programs));
  } finally {
    await xvfb.stop();
    rmSync(work, { recursive: true, force: true });
  }
}

await main();
