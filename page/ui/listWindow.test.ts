import { describe, expect, it } from "vitest";
import { drawnGroups, firstScreenPieces, firstScreenRows, groupOfRow, groupStarts, listPieces } from "./listWindow";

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

describe("firstScreenPieces", () => {
  const groups = ["a", "b", "c"].map((key) => ({ key, rows: Array.from({ length: key === "c" ? 10 : 50 }, (_, i) => `${key}${i}`) }));
  const shape = (rows: number) =>
    firstScreenPieces(groups, rows).map((piece) => ("group" in piece ? `${piece.group.key}:${piece.group.rows.length}` : `${piece.gap}:${piece.rows}`));

  it.each([
    ["a screen within the first group", 18, ["a:18", "gap:a:92"]],
    ["a screen across two groups", 60, ["a:50", "b:10", "gap:b:50"]],
    ["exactly the first group", 50, ["a:50", "gap:b:60"]],
    ["more than the list holds", 500, ["a:50", "b:50", "c:10"]],
    ["no rows", 0, ["gap:a:110"]],
  ])("draws %s and stands one gap for the rest", (_, rows, pieces) => {
    expect(shape(rows)).toEqual(pieces);
  });

  it("cuts a group to its first rows under the group's own key, and keeps whole groups as they are", () => {
    const pieces = firstScreenPieces(groups, 60);
    expect(pieces[0]).toEqual({ group: groups[0] });
    expect("group" in pieces[0]! && pieces[0].group).toBe(groups[0]);
    expect(pieces[1]).toEqual({ group: { key: "b", rows: groups[1]!.rows.slice(0, 10) } });
  });

  it("draws nothing of an empty list", () => {
    expect(firstScreenPieces([], 18)).toEqual([]);
  });
});

describe("firstScreenRows", () => {
  it.each([
    ["a view at the top", 40, 0, 680, 18],
    ["a view scrolled down", 40, 400, 680, 28],
    ["rows drawn smaller", 20, 0, 680, 35],
    ["a height not a whole number of rows", 40, 0, 690, 19],
    ["a window not laid out yet", 40, 0, 0, 1],
  ])("counts the rows down to the bottom of %s, and one more", (_, rowHeight, top, height, rows) => {
    expect(firstScreenRows(rowHeight, top, height)).toBe(rows);
  });
});
