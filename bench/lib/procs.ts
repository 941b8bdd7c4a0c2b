// Process-tree figures from /proc: PSS and RSS summed over a process and all
// its descendants (UI, web and network processes), and their CPU time.
import { readdirSync, readFileSync } from "node:fs";

function parentOf(pid: number): number | null {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    // The command name may hold spaces and parentheses: fields start after the last ")".
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return Number(fields[1]);
  } catch {
    return null;
  }
}

export function processTree(root: number): number[] {
  const parents = new Map<number, number>();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    const parent = parentOf(Number(name));
    if (parent !== null) parents.set(Number(name), parent);
  }
  const tree: number[] = [];
  for (const pid of parents.keys()) {
    let p: number | undefined = pid;
    for (let depth = 0; p !== undefined && p > 1 && depth < 64; depth++) {
      if (p === root) {
        tree.push(pid);
        break;
      }
      p = parents.get(p);
    }
  }
  return tree;
}

export interface Memory {
  pssKb: number;
  rssKb: number;
  processes: number;
}

export function treeMemory(root: number): Memory {
  let pssKb = 0;
  let rssKb = 0;
  let processes = 0;
  for (const pid of processTree(root)) {
    try {
      const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      const pss = /^Pss:\s+(\d+) kB/m.exec(text);
      const rss = /^Rss:\s+(\d+) kB/m.exec(text);
      if (!pss || !rss) continue;
      pssKb += Number(pss[1]);
      rssKb += Number(rss[1]);
      processes++;
    } catch {
      // The process ended between the listing and the read.
    }
  }
  return { pssKb, rssKb, processes };
}

const CLOCK_TICKS = 100;

/** User + system CPU seconds of the tree (live processes only). */
export function treeCpuSeconds(root: number): number {
  let ticks = 0;
  for (const pid of processTree(root)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // ended
    }
  }
  return ticks / CLOCK_TICKS;
}
