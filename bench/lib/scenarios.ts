// Scenarios of the deep runs: key series, the overlays, a very long list and a
// very large mail. Each drives one running program through its probe session
// and returns raw samples; bench/run.ts turns them into rows.
import { type Mark, type ProbeSession } from "./probe";
import { treeMemory, type Memory } from "./procs";
import { sleep } from "./services";

export interface KeySeries {
  rows: number;
  frame: number[];
  fb: number[];
  missed: number;
  mutations: number[];
}

/** j then k in runs of 12, so the selection stays on the rows in view (the list never scrolls by itself). */
function keyFor(i: number): string {
  return Math.floor(i / 12) % 2 === 0 ? "j" : "k";
}

export async function pressSeries(session: ProbeSession, rows: number, presses: number): Promise<KeySeries> {
  const first = session.markCount();
  const fb: number[] = [];
  let missed = 0;
  const period = 1000 / 8;
  for (let i = 0; i < presses; i++) {
    const started = Date.now();
    const { ms } = await session.keyChange(keyFor(i), 100);
    if (ms === null) missed++;
    else fb.push(ms);
    const left = period - (Date.now() - started);
    if (left > 1) await sleep(left);
  }
  await sleep(200);
  const keyMarks = session.marks.slice(first).filter((m) => m.kind === "key" && (m.key === "j" || m.key === "k"));
  const frame = keyMarks.map((m) => m.frameMs as number);
  const mutations = keyMarks.map((m) => (typeof m.mutations === "number" ? m.mutations : NaN)).filter(Number.isFinite);
  return { rows, frame, fb, missed, mutations };
}

export interface OverlaySamples {
  /** Key to the frame after the panel is in the document, in the page. */
  frame: number[];
  /** Key to the first change of the list region on the framebuffer: the panel painted. */
  fb: number[];
  /** Key to the last change before the region settles: the dimming around the panel painted too. */
  settled: number[];
}

export interface OverlaySeries {
  rows: number;
  search: OverlaySamples;
  palette: OverlaySamples;
}

/** Opens search (/) and the palette (Ctrl+K) in turn, each closed again with Escape. */
export async function overlaySeries(session: ProbeSession, rows: number, count: number): Promise<OverlaySeries> {
  const series: OverlaySeries = { rows, search: { frame: [], fb: [], settled: [] }, palette: { frame: [], fb: [], settled: [] } };
  for (let i = 0; i < count; i++) {
    for (const [keysym, which] of [["slash", "search"], ["ctrl+k", "palette"]] as const) {
      const m = session.markCount();
      const { firstMs, lastMs } = await session.keySettle(keysym, 200);
      const mark = await session.mark("overlay", 5000, m).catch(() => null as Mark | null);
      if (firstMs !== null) series[which].fb.push(firstMs);
      if (lastMs !== null) series[which].settled.push(lastMs);
      if (mark) series[which].frame.push(mark.frameMs as number);
      await session.keySettle("Escape", 200);
      await session.sleep(150);
    }
  }
  return series;
}

export interface LongListResult {
  rows: number;
  /** From the first scroll to the frame after the last page. */
  loadMs: number;
  /** The main thread's longest stretch while each page came in. */
  pageBusyMs: number[];
  keys: KeySeries | null;
  memory: Memory | null;
}

/** Scrolls to the end until `target` rows exist, then presses j/k there and takes the tree's memory. */
export async function longListRun(session: ProbeSession, target: number, presses: number): Promise<LongListResult> {
  await session.drawn();
  await session.mark("inbox");
  await session.focus();
  await session.sleep(500);
  const n = session.markCount();
  await session.command(`key ${target > 2000 ? "shift+F8" : "F8"} change 50`);
  const loaded = await session.mark("rows", 600_000, n);
  await session.settle(500, 20_000);
  const pages = (loaded.pages as Array<{ rows: number; busyMs: number }>) ?? [];
  const keys = presses > 0 ? await pressSeries(session, loaded.rows as number, presses) : null;
  await session.sleep(1500);
  return { rows: loaded.rows as number, loadMs: loaded.ms as number, pageBusyMs: pages.map((p) => p.busyMs), keys, memory: treeMemory(session.pid) };
}

export interface BigMailResult {
  /** Enter to the frame after the reader shows the message, in the page. */
  openMs: number | null;
  /** Enter to the frame after the mail frame has loaded, in the page. */
  frameMs: number | null;
  /** Enter to the last change of the list region on the framebuffer before it settles. */
  fbSettledMs: number | null;
  before: Memory | null;
  open: Memory | null;
  /** Three seconds after Escape. */
  after: Memory | null;
}

/** Opens the selected (top) row, which holds the large mail, and goes back. */
export async function bigMailRun(session: ProbeSession): Promise<BigMailResult> {
  await session.drawn();
  await session.mark("inbox");
  await session.focus();
  await session.sleep(800);
  const before = treeMemory(session.pid);
  const m = session.markCount();
  const { lastMs } = await session.keySettle("Return", 400);
  const open = await session.mark("open", 20_000, m).catch(() => null as Mark | null);
  const frame = await session.mark("open-frame", 20_000, m).catch(() => null as Mark | null);
  await session.sleep(1500);
  const opened = treeMemory(session.pid);
  await session.keySettle("Escape", 300);
  await session.sleep(3000);
  return {
    openMs: open ? (open.frameMs as number) : null,
    frameMs: frame ? (frame.frameMs as number) : null,
    fbSettledMs: lastMs,
    before,
    open: opened,
    after: treeMemory(session.pid),
  };
}

/** A change made at the server before a quiet refresh; `deep` is an Inbox message far down the list. */
export interface RefreshChange {
  name: string;
  /** Makes the change; absent for a refresh that finds nothing new. */
  make?: (deep: { id: string; threadId: string; seen: boolean }) => Promise<unknown>;
}

export interface RefreshSample {
  name: string;
  busyMs: number;
  mutations: number;
}

/**
 * Quiet refreshes of the list loaded, `rounds` of each change: the change is
 * made at the server while the probe watches, the mailbox watcher's event (or
 * the probe's focus event a second later) runs the refresh.
 */
export async function refreshSeries(
  session: ProbeSession,
  changes: readonly RefreshChange[],
  deepMessage: () => Promise<{ id: string; threadId: string; seen: boolean }>,
  rounds: number,
): Promise<RefreshSample[]> {
  const samples: RefreshSample[] = [];
  for (let round = 0; round < rounds; round++) {
    for (const change of changes) {
      const before = session.markCount();
      if (change.make) {
        const deep = await deepMessage();
        await session.command("key shift+F9 change 10");
        await change.make(deep);
      } else {
        await session.command("key F9 change 10");
      }
      const mark = await session.mark("quiet-refresh", 15_000, before);
      samples.push({ name: change.name, busyMs: mark.busyMs as number, mutations: mark.mutations as number });
      await session.sleep(300);
    }
  }
  return samples;
}
