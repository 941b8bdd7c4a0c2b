// Quick A/B of interactive latencies: two or more builds, interleaved, each
// started fresh per round, measured on keys, overlays, thread opens and
// (optionally) the 10 MB mail. Faster than bench/run when one step is tuned.
// Run inside the rig:
//
//   scripts/with-rig --no-dovecot -- node --import tsx bench/ab.ts \
//     --app new=build-bench/src/tarnwell --app old=OTHER/src/tarnwell \
//     [--rounds 3] [--rows 2000] [--presses 60] [--opens 8] [--overlays 4] [--big-mail]
//     [--big-shape single|alternative|mixed|related|utf8|thread]
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { LARGE_MAIL_SHAPES, largeThread, type LargeMailShape } from "../devtools/fake-google/largeMail";
import { benchMessages, bigHtmlMessage } from "./lib/mailbox";
import { type Mark, ProbeSession } from "./lib/probe";
import { bigMailRun, overlaySeries, pressSeries } from "./lib/scenarios";
import { appEnv, FakeControl, startXvfb, storeTokens } from "./lib/services";
import { median, p95 } from "./lib/stats";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const { values: opts } = parseArgs({
  options: {
    app: { type: "string", multiple: true, default: [] },
    rounds: { type: "string", default: "3" },
    rows: { type: "string", default: "60" },
    presses: { type: "string", default: "60" },
    opens: { type: "string", default: "8" },
    overlays: { type: "string", default: "4" },
    "big-mail": { type: "boolean", default: false },
    /** The large mail's shape (devtools/fake-google/largeMail.ts); "thread" is a thread of three, the middle one large. */
    "big-shape": { type: "string", default: "single" },
    /** Marks of this kind are printed as they are, for stage timings put in by hand. */
    dump: { type: "string" },
    /** The floor program (bench/floor.cpp), pressed like the apps. */
    floor: { type: "string" },
  },
  strict: true,
});
const log = (...args: unknown[]) => console.error("ab:", ...args);

type Samples = Map<string, number[]>;
const results = new Map<string, Samples>();
function add(app: string, measure: string, values: Array<number | null | undefined>): void {
  const samples = results.get(app) ?? new Map<string, number[]>();
  results.set(app, samples);
  const list = samples.get(measure) ?? [];
  for (const v of values) if (typeof v === "number" && Number.isFinite(v)) list.push(v);
  samples.set(measure, list);
}

async function openSeries(session: ProbeSession, count: number) {
  const out: Array<{ frame: number | null; fbLast: number | null; close: number | null }> = [];
  await session.keySettle("Return", 300);
  await session.sleep(400);
  for (let i = 0; i < count; i++) {
    const c = session.markCount();
    await session.keySettle("Escape", 200);
    const closed = await session.mark("close", 10_000, c).catch(() => null as Mark | null);
    await session.sleep(150);
    await session.keyChange("j", 300);
    await session.sleep(150);
    const m = session.markCount();
    const { lastMs } = await session.keySettle("Return", 200);
    const open = await session.mark("open", 5000, m).catch(() => null as Mark | null);
    out.push({ frame: open ? (open.frameMs as number) : null, fbLast: lastMs, close: closed ? (closed.frameMs as number) : null });
    await session.sleep(250);
  }
  await session.keySettle("Escape", 200);
  return out;
}

async function seedBigMail(fake: FakeControl, shape: string): Promise<void> {
  const bytes = 10 * 1024 * 1024;
  if (shape !== "thread") {
    if (!LARGE_MAIL_SHAPES.includes(shape as LargeMailShape)) throw new Error(`no large mail shape ${shape}`);
    await fake.seed([bigHtmlMessage(bytes, Date.now(), shape as LargeMailShape)]);
    return;
  }
  let threadId: string | undefined;
  for (const raw of largeThread(bytes, Date.now())) {
    const made = await fake.call<{ threadId: string }>("POST", "/messages", { raw, labelIds: ["INBOX", "UNREAD"], ...(threadId ? { threadId } : {}) });
    threadId ??= made.threadId;
  }
}

async function main(): Promise<void> {
  const apps = opts.app!.map((spec) => {
    const at = spec.indexOf("=");
    return { name: spec.slice(0, at), binary: path.resolve(spec.slice(at + 1)) };
  });
  if (apps.length === 0) throw new Error("name at least one --app NAME=BINARY");
  const probe = path.join(root, "build-bench/bench/probe");
  execFileSync("cc", ["-O2", "-Wall", "-o", probe, path.join(root, "bench/probe.c"), "-lX11", "-lXtst", "-lutil"]);
  const work = mkdtempSync(path.join(tmpdir(), "tarnwell-ab-"));
  const xvfb = await startXvfb(path.join(work, "xvfb"));
  const fake = new FakeControl(process.env.TARNWELL_FAKE_CONTROL!);
  const rows = Number(opts.rows);
  try {
    const newest = Date.now() - 60_000;
    await fake.seed(benchMessages(Math.max(1000, rows + 60), newest));
    if (opts["big-mail"]) await seedBigMail(fake, opts["big-shape"]!);
    await storeTokens(fake);
    const env = appEnv(xvfb.display);
    for (let round = 0; round < Number(opts.rounds); round++) {
      if (opts.floor && Number(opts.presses) > 0) {
        const session = ProbeSession.start({ probe, fb: xvfb.fb, region: [250, 60, 900, 680], settleMs: 400, command: [path.resolve(opts.floor)], env });
        try {
          await session.drawn();
          await session.focus();
          await session.sleep(500);
          add("floor", "key → framebuffer", (await pressSeries(session, 60, Number(opts.presses))).fb);
        } finally {
          await session.quit();
        }
      }
      for (const app of apps) {
        const session = ProbeSession.start({
          probe,
          fb: xvfb.fb,
          region: [250, 60, 900, 680],
          settleMs: 400,
          command: [app.binary],
          env: { ...env, XDG_DATA_HOME: path.join(work, "data", app.name) },
        });
        try {
          if (opts["big-mail"]) {
            const big = await bigMailRun(session);
            add(app.name, "big mail: Enter → open (page)", [big.openMs]);
            add(app.name, "big mail: Enter → mail frame loaded (page)", [big.frameMs]);
            add(app.name, "big mail: framebuffer settled", [big.fbSettledMs]);
            add(app.name, "big mail: PSS open − before (MB)", [big.open && big.before ? (big.open.pssKb - big.before.pssKb) / 1024 : null]);
            add(app.name, "big mail: PSS after Escape − before (MB)", [big.after && big.before ? (big.after.pssKb - big.before.pssKb) / 1024 : null]);
            continue;
          }
          await session.drawn();
          await session.mark("inbox");
          await session.focus();
          await session.sleep(500);
          if (rows > 60) {
            const n = session.markCount();
            await session.command("key F8 change 50");
            await session.mark("rows", 120_000, n);
            await session.settle(500, 10_000);
          }
          const presses = Number(opts.presses);
          if (presses > 0) {
            const keys = await pressSeries(session, rows, presses);
            add(app.name, "key → framebuffer", keys.fb);
            add(app.name, "key → frame (page)", keys.frame);
          }
          const overlays = Number(opts.overlays);
          if (overlays > 0) {
            const o = await overlaySeries(session, rows, overlays);
            add(app.name, "search → framebuffer", o.search.fb);
            add(app.name, "search → framebuffer settled", o.search.settled);
            add(app.name, "search → frame (page)", o.search.frame);
            add(app.name, "palette → framebuffer", o.palette.fb);
            add(app.name, "palette → framebuffer settled", o.palette.settled);
            add(app.name, "palette → frame (page)", o.palette.frame);
          }
          const opens = Number(opts.opens);
          if (opens > 0) {
            const o = await openSeries(session, opens);
            add(app.name, "open → framebuffer settled", o.map((x) => x.fbLast));
            add(app.name, "open → frame (page)", o.map((x) => x.frame));
            add(app.name, "Escape → frame (page)", o.map((x) => x.close));
          }
        } catch (error) {
          log(`${app.name}:`, String(error));
        } finally {
          await session.quit();
          if (opts.dump) for (const m of session.marks) if (m.kind === opts.dump || m.kind === "key") log(app.name, JSON.stringify(m));
        }
      }
      log(`round ${round + 1} done`);
    }
  } finally {
    await xvfb.stop();
    rmSync(work, { recursive: true, force: true });
  }
  if (opts.floor) apps.push({ name: "floor", binary: "" });
  const measures = [...new Set([...results.values()].flatMap((s) => [...s.keys()]))];
  console.log(`| Measure (${rows} rows) | ${apps.map((a) => `${a.name} median / p95 (n)`).join(" | ")} |`);
  console.log(`| --- | ${apps.map(() => "---:").join(" | ")} |`);
  for (const measure of measures) {
    const cells = apps.map((a) => {
      const v = results.get(a.name)?.get(measure) ?? [];
      return v.length ? `${median(v).toFixed(1)} / ${p95(v).toFixed(1)} (${v.length})` : "";
    });
    console.log(`| ${measure} | ${cells.join(" | ")} |`);
  }
}

main().catch((error) => {
  console.error("ab:", error instanceof Error ? error.stack : error);
  process.exit(1);
});
