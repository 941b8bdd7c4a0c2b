// The goals table: one row per goal, this build beside the build before (when
// the run was given one) and the floor, with the ratio and the target.

export interface Goal {
  name: string;
  ours: string;
  before: string;
  floor: string;
  ratio: string;
  target: string;
}

export function renderGoals(goals: Goal[], withBefore: boolean): string {
  const cols: Array<keyof Goal> = withBefore ? ["name", "ours", "before", "floor", "ratio", "target"] : ["name", "ours", "floor", "ratio", "target"];
  const head: Goal = { name: "Goal", ours: "Tarnwell", before: "Before", floor: "Floor", ratio: "Ratio", target: "Target" };
  const cells = (g: Goal) => cols.map((c) => (g[c] || "").replace(/\|/g, "\\|"));
  const lines = ["| " + cells(head).join(" | ") + " |", "|" + cols.map((c) => (c === "name" || c === "target" ? " --- " : " ---: ")).join("|") + "|"];
  for (const g of goals) lines.push("| " + cells(g).join(" | ") + " |");
  return lines.join("\n");
}
