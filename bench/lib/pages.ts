// A process tree's own memory, page by page: every physical page the tree maps
// counted once, whatever else on the machine maps it too. PSS splits a shared
// page among all its mappers, so a tree's PSS moves with the WebKit programs
// that happen to run beside it; this count does not. Reads /proc/PID/pagemap
// and /proc/kpagecount, so it needs root (without it the frame numbers read 0).
import { closeSync, openSync, readFileSync, readSync } from "node:fs";
import { kindOf, roleOf } from "./smaps";
import { processTree } from "./procs";

const PAGE_KB = 4;
const PRESENT = 1n << 63n;
const PFN_MASK = (1n << 55n) - 1n;
const CHUNK_PAGES = 1 << 16;

export interface TreePages {
  /** Distinct pages of the tree in kB, by role (the first process that maps a page owns it: UI, web, network) and kind of mapping. */
  kinds: Map<string, number>;
  /** Distinct pages of the tree in kB. */
  totalKb: number;
  /** Of those, pages no process outside the tree maps. */
  ownKb: number;
  /** Threads per role. */
  threads: Map<string, number>;
  processes: number;
}

interface Range {
  start: bigint;
  end: bigint;
  name: string;
}

function mappedRanges(pid: number): Range[] {
  const ranges: Range[] = [];
  let current: Range | null = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
    const header = /^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (header) {
      current = { start: BigInt("0x" + header[1]), end: BigInt("0x" + header[2]), name: header[3].trim() };
      continue;
    }
    const rss = /^Rss:\s+(\d+) kB/.exec(line);
    if (rss && current && Number(rss[1]) > 0) ranges.push(current);
  }
  return ranges;
}

/** The physical frame of every present page in the range. */
function* framesOf(pagemap: number, range: Range): Generator<bigint> {
  const first = range.start / 4096n;
  const count = Number((range.end - range.start) / 4096n);
  const buffer = Buffer.alloc(CHUNK_PAGES * 8);
  for (let done = 0; done < count; done += CHUNK_PAGES) {
    const n = Math.min(CHUNK_PAGES, count - done);
    const read = readSync(pagemap, buffer, 0, n * 8, Number((first + BigInt(done)) * 8n));
    for (let i = 0; i < read / 8; i++) {
      const entry = buffer.readBigUInt64LE(i * 8);
      if (entry & PRESENT) {
        const pfn = entry & PFN_MASK;
        if (pfn !== 0n) yield pfn;
      }
    }
  }
}

function threadCount(pid: number): number {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(/^Threads:\s+(\d+)/m.exec(status)?.[1] ?? 0);
}

export function treePages(root: number): TreePages {
  const owner = new Map<bigint, string>();
  const mappings = new Map<bigint, number>();
  const threads = new Map<string, number>();
  const pids = processTree(root);
  for (const pid of pids) {
    const role = roleOf(pid, root);
    let pagemap: number;
    try {
      threads.set(role, (threads.get(role) ?? 0) + threadCount(pid));
      pagemap = openSync(`/proc/${pid}/pagemap`, "r");
    } catch {
      continue;
    }
    try {
      for (const range of mappedRanges(pid)) {
        const kind = `${role} ${kindOf(range.name)}`;
        for (const pfn of framesOf(pagemap, range)) {
          if (!owner.has(pfn)) owner.set(pfn, kind);
          mappings.set(pfn, (mappings.get(pfn) ?? 0) + 1);
        }
      }
    } catch {
      // ended
    } finally {
      closeSync(pagemap);
    }
  }
  const counts = openSync("/proc/kpagecount", "r");
  const word = Buffer.alloc(8);
  const kinds = new Map<string, number>();
  let ownKb = 0;
  try {
    for (const [pfn, kind] of owner) {
      kinds.set(kind, (kinds.get(kind) ?? 0) + PAGE_KB);
      readSync(counts, word, 0, 8, Number(pfn * 8n));
      if (word.readBigUInt64LE(0) <= BigInt(mappings.get(pfn) ?? 0)) ownKb += PAGE_KB;
    }
  } finally {
    closeSync(counts);
  }
  return { kinds, totalKb: owner.size * PAGE_KB, ownKb, threads, processes: pids.length };
}
