// Medians, 95th percentiles and the table the bench prints.

export function quantile(samples: number[], q: number): number {
  if (samples.length === 0) return NaN;
  const sorted = [...samples].sort((a, b) => a - b);
  const pos = (sorted.length - 1) * q;
  const lo = Math.floor(pos);
  const hi = Math.ceil(pos);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (pos - lo);
}

export const median = (s: number[]) => quantile(s, 0.5);
export const p95 = (s: number[]) => quantile(s, 0.95);

export interface Row {
  section: string;
  name: string;
  median: string;
  p95: string;
  n: string;
  ratio: string;
  target: string;
}

export function fmt(value: number, unit: string, digits = 0): string {
  if (!Number.isFinite(value)) return "–";
  return `${value.toFixed(digits)} ${unit}`;
}

export function ratio(a: number, b: number): string {
  if (!Number.isFinite(a) || !Number.isFinite(b) || b === 0) return "–";
  return `${(a / b).toFixed(2)}×`;
}

export function renderTable(rows: Row[]): string {
  const head: Row = { section: "", name: "Measure", median: "Median", p95: "p95", n: "n", ratio: "Ratio", target: "Target" };
  const cols: Array<keyof Row> = ["name", "median", "p95", "n", "ratio", "target"];
  const lines: string[] = [];
  const cells = (r: Row) => cols.map((c) => r[c].replace(/\|/g, "\\|"));
  lines.push("| " + cells(head).join(" | ") + " |");
  lines.push("|" + cols.map((c) => (c === "name" || c === "target" ? " --- " : " ---: ")).join("|") + "|");
  let section = "";
  for (const r of rows) {
    if (r.section !== section) {
      section = r.section;
      lines.push(`| **${section}** |  |  |  |  |  |`);
    }
    lines.push("| " + cells(r).join(" | ") + " |");
  }
  return lines.join("\n");
}
