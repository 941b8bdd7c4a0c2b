import { describe, expect, it } from "vitest";
import { drawnGroups, firstScreenPieces, firstScreenRows, groupOfRow, groupStarts, listPieces, WINDOW_MARGIN_ROWS } from "./listWindow";

// Ten groups of 50 rows and a last one of 20: rows 0-519, 40 px a row.
const starts = groupStarts([...Array(10).fill(50), 20]);
// Fifty-two groups of 10 rows and a last one of 5: rows 0-524.
const small = groupStarts([...Array(52).fill(10), 5]);
const view = (topRow: number, rows = 15) => ({ top: topRow * 40, height: rows * 40 });
const span = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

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
  // Rows 210-325 (the view's 260-275 and fifty on either side) are in groups 21-32.
  it.each([
    ["at the top: the first page whole", view(0), [], span(0, 6)],
    ["in the middle", view(260), [], span(21, 32)],
    ["with the margin's last row first in a group", view(255), [], span(20, 32)],
    ["at the end", view(505), [], span(45, 52)],
    ["far past the end (a list that got shorter)", view(4000), [], span(47, 52)],
    ["with the selected row far above", view(260), [3], [0, ...span(21, 32)]],
    ["with the selected row in view", view(260), [262], span(21, 32)],
    ["before the list is laid out", { top: 0, height: 0 }, [], span(0, 5)],
  ])("draws the groups %s", (_, shown, keep, groups) => {
    expect(drawnGroups(small, 40, shown, keep)).toEqual(groups);
  });

  it("draws every row within the margin of the view, whatever the groups' sizes", () => {
    for (const [sizes, top] of [[small, 260], [starts, 260], [starts, 3]] as const) {
      const drawn = new Set(drawnGroups(sizes, 40, view(top)).flatMap((group) => span(sizes[group]!, sizes[group + 1]! - 1)));
      for (let row = Math.max(0, top - WINDOW_MARGIN_ROWS); row <= top + 15 + WINDOW_MARGIN_ROWS; row++) expect(drawn.has(row)).toBe(true);
    }
  });

  it("follows the height a row is drawn at", () => {
    const shown = { top: 5200, height: 400 };
    // Rows 130-140 at 40 px, 260-280 at 20 px; fifty more on either side.
    expect(drawnGroups(small, 40, shown)).toEqual(span(8, 19));
    expect(drawnGroups(small, 20, shown)).toEqual(span(21, 33));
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
