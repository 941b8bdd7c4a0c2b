// Soak: Tarnwell left idle at the inbox against the fake Google, with its
// quiet refreshes every 15 seconds and an IMAP IDLE wake-up from a delivered
// message every few minutes. Prints PSS growth per hour and idle CPU.
//
//   bench/soak [--minutes 60] [--deliver-every 5] [--sample-every 30]
//   bench/soak --minutes 3        (the short variant: a delivery a minute, a sample every 10 s)
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { benchMessages } from "./lib/mailbox";
import { ProbeSession } from "./lib/probe";
import { treeCpuSeconds, treeMemory } from "./lib/procs";
import { appEnv, FakeControl, sleep, startXvfb, storeTokens } from "./lib/services";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const { values: opts } = parseArgs({
  options: {
    minutes: { type: "string", default: "60" },
    "deliver-every": { type: "string" },
    "sample-every": { type: "string" },
    build: { type: "string", default: path.join(root, "build-bench") },
  },
  strict: true,
});
const minutes = Number(opts.minutes);
const short = minutes < 20;
const deliverEveryMs = Number(opts["deliver-every"] ?? (short ? 1 : 5)) * 60_000;
const sampleEveryMs = Number(opts["sample-every"] ?? (short ? 10 : 30)) * 1000;
const log = (...args: unknown[]) => console.error("soak:", ...args);

/** Least-squares slope of y over x. */
function slope(xs: number[], ys: number[]): number {
  const n = xs.length;
  const mx = xs.reduce((a, b) => a + b, 0) / n;
  const my = ys.reduce((a, b) => a + b, 0) / n;
  let num = 0;
  let den = 0;
  for (let i = 0; i < n; i++) {
    num += (xs[i] - mx) * (ys[i] - my);
    den += (xs[i] - mx) ** 2;
  }
  return den === 0 ? 0 : num / den;
}

async function main(): Promise<void> {
  if (!process.env.TARNWELL_FAKE_CONTROL) throw new Error("run bench/soak, which starts the rig");
  const build = opts.build!;
  execFileSync("ninja", ["-C", build, "tarnwell"], { stdio: ["ignore", "ignore", "inherit"] });
  const probe = path.join(build, "bench/probe");
  execFileSync("cc", ["-O2", "-o", probe, path.join(root, "bench/probe.c"), "-lX11", "-lXtst", "-lutil"]);
  const work = mkdtempSync(path.join(tmpdir(), "tarnwell-soak-"));
  const xvfb = await startXvfb(path.join(work, "xvfb"));
  const fake = new FakeControl(process.env.TARNWELL_FAKE_CONTROL);
  try {
    await fake.seed(benchMessages(1000, Date.now() - 60_000));
    await storeTokens(fake);
    const env = appEnv(xvfb.display);
    const session = ProbeSession.start({ probe, fb: xvfb.fb, region: [250, 60, 900, 680], settleMs: 400, command: [path.join(build, "src/tarnwell")], env });
    try {
      await session.drawn();
      await session.mark("inbox");
      await sleep(30_000); // past start-up work (caches, JIT, the watcher's first IDLE)
      const samples: Array<{ t: number; pssMb: number; rssMb: number; cpu: number }> = [];
      const started = Date.now();
      const end = started + minutes * 60_000;
      let nextDelivery = started + deliverEveryMs;
      let deliveries = 0;
      while (Date.now() < end) {
        const m = treeMemory(session.pid);
        samples.push({ t: (Date.now() - started) / 3_600_000, pssMb: m.pssKb / 1024, rssMb: m.rssKb / 1024, cpu: treeCpuSeconds(session.pid) });
        if (Date.now() >= nextDelivery) {
          await fake.call("POST", "/messages", { raw: benchMessages(1, Date.now(), 5000 + deliveries)[0].raw, labelIds: ["INBOX", "UNREAD"] });
          deliveries++;
          nextDelivery += deliverEveryMs;
        }
        log(`${((Date.now() - started) / 60_000).toFixed(1)} min: PSS ${samples.at(-1)!.pssMb.toFixed(1)} MB`);
        await sleep(Math.min(sampleEveryMs, Math.max(0, end - Date.now())));
      }
      const last = treeMemory(session.pid);
      samples.push({ t: (Date.now() - started) / 3_600_000, pssMb: last.pssKb / 1024, rssMb: last.rssKb / 1024, cpu: treeCpuSeconds(session.pid) });
      const first = samples[0];
      const final = samples.at(-1)!;
      const hours = final.t - first.t;
      const growth = slope(samples.map((s) => s.t), samples.map((s) => s.pssMb));
      const cpuPct = ((final.cpu - first.cpu) / (hours * 3600)) * 100;
      const requests = await fake.requests();
      const refreshes = requests.filter((r) => r.endpoint === "gmail.threads.list").length;
      const idles = requests.filter((r) => r.endpoint === "imap.idle").length;
      console.log(
        [
          `| Soak (${minutes} min, ${deliveries} deliveries, ${refreshes} list requests, ${idles} IDLE commands) | Value | Target |`,
          "| --- | ---: | --- |",
          `| PSS at start / end | ${first.pssMb.toFixed(1)} / ${final.pssMb.toFixed(1)} MB |  |`,
          `| PSS growth (least-squares slope) | ${growth.toFixed(1)} MB/h | ≤ 5 MB/h |`,
          `| RSS at end | ${final.rssMb.toFixed(1)} MB |  |`,
          `| Idle CPU, whole tree, share of one core | ${cpuPct.toFixed(2)} % | ≤ 0.5 % |`,
        ].join("\n"),
      );
    } finally {
      await session.quit();
    }
  } finally {
    await xvfb.stop();
    rmSync(work, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error("soak:", error instanceof Error ? error.stack : error);
  process.exit(1);
});
