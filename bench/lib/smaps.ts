// Where a process tree's memory is: PSS per process (UI, web, network) and,
// within each, per kind of mapping, from /proc/PID/smaps.
import { readFileSync } from "node:fs";
import path from "node:path";
import { processTree } from "./procs";

/** PSS in kB per kind of mapping of one process. */
export type Kinds = Record<string, number>;

export interface ProcessMemory {
  pid: number;
  role: string;
  pssKb: number;
  /** Pages no other process maps (Private_Clean + Private_Dirty): what ending the process would give back. */
  ussKb: number;
  kinds: Kinds;
  /** The largest mappings by PSS, for a closer look. */
  top: Array<{ name: string; sizeKb: number; pssKb: number }>;
}

export function roleOf(pid: number, root: number): string {
  if (pid === root) return "UI";
  let comm = "";
  try {
    comm = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "gone";
  }
  if (comm.startsWith("WebKitWebProces")) return "web";
  if (comm.startsWith("WebKitNetworkPr")) return "network";
  return comm;
}

/**
 * The kind of a mapping: the main malloc heap, anonymous memory (other malloc
 * arenas, large allocations, the JavaScript heap, WebKit's own allocators),
 * shared memory (memfd and /dev/shm: the backing stores shared by the web and
 * UI processes), stacks, and file mappings by library.
 */
export function kindOf(name: string): string {
  if (name === "") return "anon";
  if (name === "[heap]") return "heap";
  if (name.startsWith("[stack")) return "stack";
  if (name.startsWith("[")) return name;
  if (name.startsWith("/memfd:") || name.startsWith("/dev/shm") || name.includes("(deleted)")) return "shared: " + name.replace(/ \(deleted\)$/, "");
  if (name.startsWith("/dev/")) return name;
  const base = path.basename(name);
  if (/\.so/.test(base)) return "lib: " + base.replace(/\.so.*$/, "");
  if (/fonts?\//.test(name) || /\.(ttf|otf|pfb|ttc)$/.test(base)) return "fonts";
  if (/cache/.test(name)) return "cache file: " + base;
  return "file: " + base;
}

export function processMemory(pid: number, root: number, topCount = 8): ProcessMemory | null {
  let text: string;
  try {
    text = readFileSync(`/proc/${pid}/smaps`, "utf8");
  } catch {
    return null;
  }
  const kinds: Kinds = {};
  const mappings: Array<{ name: string; sizeKb: number; pssKb: number }> = [];
  let current: { name: string; sizeKb: number; pssKb: number } | null = null;
  let total = 0;
  let uss = 0;
  for (const line of text.split("\n")) {
    const header = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (header) {
      current = { name: header[1].trim(), sizeKb: 0, pssKb: 0 };
      mappings.push(current);
      continue;
    }
    if (!current) continue;
    const size = /^Size:\s+(\d+) kB/.exec(line);
    if (size) current.sizeKb = Number(size[1]);
    const pss = /^Pss:\s+(\d+) kB/.exec(line);
    const own = /^Private_(?:Clean|Dirty):\s+(\d+) kB/.exec(line);
    if (own) uss += Number(own[1]);
    if (pss) {
      current.pssKb = Number(pss[1]);
      total += current.pssKb;
      const kind = kindOf(current.name);
      kinds[kind] = (kinds[kind] ?? 0) + current.pssKb;
    }
  }
  const top = [...mappings].sort((a, b) => b.pssKb - a.pssKb).slice(0, topCount);
  return { pid, role: roleOf(pid, root), pssKb: total, ussKb: uss, kinds, top };
}

export function treeBreakdown(root: number, topCount = 8): ProcessMemory[] {
  // The tree holds the root itself.
  return processTree(root)
    .map((pid) => processMemory(pid, root, topCount))
    .filter((p): p is ProcessMemory => p !== null);
}

/** Library mappings folded into one kind per process, so the table stays short. */
export function coarseKinds(kinds: Kinds): Kinds {
  const out: Kinds = {};
  for (const [kind, kb] of Object.entries(kinds)) {
    let coarse = kind;
    if (kind.startsWith("lib: libwebkit2gtk") || kind.startsWith("lib: libjavascriptcore")) coarse = "lib: webkit + jsc";
    else if (kind.startsWith("lib: ")) coarse = "lib: other";
    else if (kind.startsWith("shared: ")) coarse = "shared";
    else if (kind.startsWith("file: ") || kind.startsWith("cache file: ") || kind.startsWith("/dev/")) coarse = "other files";
    else if (kind.startsWith("[") && kind !== "[heap]") coarse = "other";
    out[coarse] = (out[coarse] ?? 0) + kb;
  }
  return out;
}
