import { describe, expect, it } from "vitest";
import { GROUP_LIMIT, GROUP_SIZE, groupRows, type RowGroup } from "./rowGroups";

interface Row {
  id: string;
}
const rows = (ids: string[]): Row[] => ids.map((id) => ({ id }));
const range = (prefix: string, n: number) => Array.from({ length: n }, (_, i) => `${prefix}${i}`);
const idOf = (row: Row) => row.id;
const shape = (groups: RowGroup<Row>[]) => groups.map((g) => g.rows.map((r) => r.id));

describe("groupRows", () => {
  it("cuts a first list into groups of ten", () => {
    const groups = groupRows(rows(range("t", 25)), idOf);
    expect(groups.map((g) => g.rows.length)).toEqual([GROUP_SIZE, GROUP_SIZE, 5]);
    expect(new Set(groups.map((g) => g.key)).size).toBe(3);
  });

  it("puts a thread that arrives at the top into the first group and keeps every other group as it was", () => {
    const list = rows(range("t", 30));
    const before = groupRows(list, idOf);
    const after = groupRows([{ id: "new" }, ...list], idOf, before);
    expect(after[0]!.rows.map((r) => r.id).slice(0, 2)).toEqual(["new", "t0"]);
    expect(after[0]!.key).toBe(before[0]!.key);
    expect(after.slice(1)).toEqual(before.slice(1));
    expect(after[1]).toBe(before[1]);
    expect(after[2]).toBe(before[2]);
  });

  it("keeps the group of a thread that moved to the top for the rows it left behind", () => {
    const list = rows(range("t", 30));
    const before = groupRows(list, idOf);
    const moved = list[24]!;
    const after = groupRows([moved, ...list.filter((r) => r !== moved)], idOf, before);
    expect(after.map((g) => g.rows.length)).toEqual([1, 10, 10, 9]);
    expect(after[3]!.key).toBe(before[2]!.key);
    expect(after[1]).toBe(before[0]);
  });

  it.each([
    ["a row removed in the middle", (ids: string[]) => ids.filter((id) => id !== "t14"), [10, 9, 10]],
    ["a row appended at the end", (ids: string[]) => [...ids, "late"], [10, 10, 10, 1]],
    ["a page appended to a short last group", (ids: string[]) => [...ids.slice(0, 24), ...range("p", 12)], [10, 10, 10, 6]],
    ["a thread moving to the top", (ids: string[]) => ["t24", ...ids.filter((id) => id !== "t24")], [1, 10, 10, 9]],
  ])("after %s only the groups it touched change", (_, change, sizes) => {
    const ids = range("t", 30);
    const before = groupRows(rows(ids), idOf);
    const objects = new Map(before.flatMap((g) => g.rows.map((r) => [r.id, r] as const)));
    const next = change(ids).map((id) => objects.get(id) ?? { id });
    const after = groupRows(next, idOf, before);
    expect(after.map((g) => g.rows.length)).toEqual(sizes);
    expect(shape(after).flat()).toEqual(change(ids));
    const untouched = after.filter((g) => before.includes(g));
    expect(untouched.length).toBeGreaterThanOrEqual(1);
    expect(new Set(after.map((g) => g.key)).size).toBe(after.length);
  });

  it.each([
    ["one", 1, [11, 10, 10]],
    ["ten", 10, [20, 10, 10]],
    ["eleven, past the first group's limit", 11, [10, 10, 1, 10, 10]],
  ])("puts %s threads that arrive at the top into the first group, split once it passes its limit", (_, count, sizes) => {
    const list = rows(range("t", 30));
    const before = groupRows(list, idOf);
    const after = groupRows([...rows(range("n", count)), ...list], idOf, before);
    expect(after.map((g) => g.rows.length)).toEqual(sizes);
    expect(after[0]!.key).toBe(before[0]!.key);
    expect(after.slice(-2)).toEqual(before.slice(-2));
    after.slice(-2).forEach((group, i) => expect(group).toBe(before[i + 1]));
    expect(shape(after).flat()).toEqual([...range("n", count), ...range("t", 30)]);
    expect(new Set(after.map((g) => g.key)).size).toBe(after.length);
  });

  it("splits a group that grew past its limit, and keys stay unique", () => {
    let groups = groupRows(rows(range("t", 10)), idOf);
    let ids = range("t", 10);
    for (let i = 0; i < GROUP_LIMIT; i++) {
      ids = [`n${i}`, ...ids];
      groups = groupRows(rows(ids), idOf, groups);
    }
    expect(groups.every((g) => g.rows.length <= GROUP_LIMIT)).toBe(true);
    expect(shape(groups).flat()).toEqual(ids);
    expect(new Set(groups.map((g) => g.key)).size).toBe(groups.length);
  });

  it("keeps every group of 10,000 rows when a page follows them, filling the last one", () => {
    const list = rows(range("t", 10_005));
    const before = groupRows(list, idOf);
    const page = rows(range("p", 60));
    const after = groupRows([...list, ...page], idOf, before);
    expect(after.slice(0, -7)).toEqual(before.slice(0, -1));
    after.slice(0, -7).forEach((group, i) => expect(group).toBe(before[i]));
    expect(after.slice(-7).map((g) => g.rows.length)).toEqual([10, 10, 10, 10, 10, 10, 5]);
    expect(after[after.length - 7]!.key).toBe(before[before.length - 1]!.key);
    expect(shape(after).flat()).toEqual([...range("t", 10_005), ...range("p", 60)]);
  });

  it("gives a group of a further page a key of its own when an older group carries the one made from its first row", () => {
    const list = rows(range("t", 20));
    // t0 leaves; its group keeps its key for t1-t9. Then t0 comes back after the last row.
    const without = groupRows(list.slice(1), idOf, groupRows(list, idOf));
    const after = groupRows([...list.slice(1), { id: "t0" }], idOf, without);
    expect(after.map((g) => g.key)).toEqual(["g:t0", "g:t10", "g:t0#2"]);
    expect(after[0]).toBe(without[0]);
  });

  describe("at 2,000 rows, a refresh that changed a few of them", () => {
    const list = rows(range("t", 2000));
    const before = groupRows(list, idOf);

    it("a row replaced in its place (starred, read): only its group is new, under its key", () => {
      const next = list.map((row) => (row.id === "t1234" ? { id: "t1234" } : row));
      const after = groupRows(next, idOf, before);
      expect(after.map((g) => g.key)).toEqual(before.map((g) => g.key));
      after.forEach((group, i) => (i === 123 ? expect(before).not.toContain(group) : expect(group).toBe(before[i])));
      expect(after[123]!.rows[4]).toBe(next[1234]);
    });

    it("a thread far down moving to the top: a group of its own above, its old group without it, every other group kept", () => {
      const moved = list[1234]!;
      const next = [moved, ...list.filter((row) => row !== moved)];
      const after = groupRows(next, idOf, before);
      expect(after).toHaveLength(before.length + 1);
      expect(after[0]!.rows).toEqual([moved]);
      expect(after[0]!.key).toBe(`${before[123]!.key}/t1234`);
      expect(after[124]!.key).toBe(before[123]!.key);
      expect(after[124]!.rows).toHaveLength(9);
      after.slice(1, 124).forEach((group, i) => expect(group).toBe(before[i]));
      after.slice(125).forEach((group, i) => expect(group).toBe(before[i + 124]));
    });

    it("a new thread in the middle joins the group of the row after it; a row gone leaves its group short", () => {
      const next = list.flatMap((row) => (row.id === "t500" ? [{ id: "new" }, row] : row.id === "t1500" ? [] : [row]));
      const after = groupRows(next, idOf, before);
      expect(after.map((g) => g.key)).toEqual(before.map((g) => g.key));
      expect(after[50]!.rows.map(idOf)).toEqual(["new", ...range("t", 510).slice(500)]);
      expect(after[150]!.rows).toHaveLength(9);
      after.forEach((group, i) => (i === 50 || i === 150 ? expect(group).not.toBe(before[i]) : expect(group).toBe(before[i])));
    });

    it("rows out of step everywhere are grouped as a whole", () => {
      const after = groupRows([...list].reverse(), idOf, before);
      expect(shape(after).flat()).toEqual([...range("t", 2000)].reverse());
      expect(new Set(after.map((g) => g.key)).size).toBe(after.length);
    });
  });

  it("gives nothing for no rows", () => {
    expect(groupRows([], idOf)).toEqual([]);
  });
});
