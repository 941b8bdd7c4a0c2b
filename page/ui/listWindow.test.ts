import { describe, expect, it } from "vitest";
import { drawnGroups, groupOfRow, groupStarts, listPieces } from "./listWindow";

// Ten groups of 50 rows and a last one of 20: rows 0-519, 40 px a row.
const starts = groupStarts([...Array(10).fill(50), 20]);
const view = (topRow: number, rows = 15) => ({ top: topRow * 40, height: rows * 40 });

describe("groupOfRow", () => {
  it.each([
    [0, 0],
    [49, 0],
    [50, 1],
    [519, 10],
    [-5, 0],
    [9999, 10],
  ])("row %i is in group %i", (row, group) => {
    expect(groupOfRow(starts, row)).toBe(group);
  });

  it("finds no group in a list without rows", () => {
    expect(groupOfRow(groupStarts([]), 0)).toBe(-1);
  });
});

describe("drawnGroups", () => {
  it.each([
    ["at the top", view(0), [], [0, 1]],
    ["in the middle", view(260), [], [4, 5, 6]],
    ["across two groups", view(290), [], [4, 5, 6, 7]],
    ["at the end", view(505), [], [9, 10]],
    ["far past the end (a list that got shorter)", view(4000), [], [9, 10]],
    ["with the selected row far above", view(260), [3], [0, 4, 5, 6]],
    ["with the selected row in view", view(260), [262], [4, 5, 6]],
    ["before the list is laid out", { top: 0, height: 0 }, [], [0, 1]],
  ])("draws the groups %s", (_, shown, keep, groups) => {
    expect(drawnGroups(starts, 40, shown, keep)).toEqual(groups);
  });

  it("follows the height a row is drawn at", () => {
    const shown = { top: 5200, height: 400 };
    expect(drawnGroups(starts, 40, shown)).toEqual([1, 2, 3]);
    expect(drawnGroups(starts, 20, shown)).toEqual([4, 5, 6]);
  });

  it("draws nothing of an empty list", () => {
    expect(drawnGroups(groupStarts([]), 40, view(0), [0])).toEqual([]);
  });
});

describe("listPieces", () => {
  const groups = ["a", "b", "c", "d", "e"].map((key) => ({ key, rows: Array(key === "e" ? 7 : 50).fill(0) }));

  it("stands one gap, keyed by its first group, for each run of groups not drawn", () => {
    expect(listPieces(groups, [0, 3])).toEqual([
      { group: groups[0] },
      { gap: "gap:b", rows: 100 },
      { group: groups[3] },
      { gap: "gap:e", rows: 7 },
    ]);
  });

  it("draws every group when all are near the view", () => {
    expect(listPieces(groups, [0, 1, 2, 3, 4]).map((piece) => ("group" in piece ? piece.group.key : piece.gap))).toEqual(["a", "b", "c", "d", "e"]);
  });
});
