// Which groups of the thread list are drawn. Only the groups that hold a row
// within WINDOW_MARGIN_ROWS rows of the view and the group of the selected row
// are in the document; every run of the others stands as one empty block of
// their height. However long the list grows, the document then holds a few
// hundred rows, and a further page, a key or a frame costs what it costs at
// the top. Pure functions over group sizes.
import type { RowGroup } from "./rowGroups";

/** The part of the list in view, in pixels from the top of its first row. */
export interface ListView {
  readonly top: number;
  readonly height: number;
}

/** The index of each group's first row, and after the last one the number of rows. */
export function groupStarts(sizes: readonly number[]): number[] {
  const starts = [0];
  for (const size of sizes) starts.push(starts[starts.length - 1]! + size);
  return starts;
}

/** The group that holds row `index` (clamped to the list); -1 for a list without rows. */
export function groupOfRow(starts: readonly number[], index: number): number {
  const groups = starts.length - 1;
  if (groups <= 0 || starts[groups] === 0) return -1;
  const row = Math.max(0, Math.min(starts[groups]! - 1, index));
  let low = 0;
  let high = groups - 1;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (starts[middle]! <= row) low = middle;
    else high = middle - 1;
  }
  return low;
}

/**
 * Rows drawn above and below the view: more than a screen, so that a scroll
 * of a few rows and the rows a further page adds below the last one find
 * their rows in the document, and at the top the first page (60 rows) is drawn whole.
 */
export const WINDOW_MARGIN_ROWS = 50;

/**
 * The groups to draw, in order: those that hold a row within `margin` rows
 * of the ones `view` shows, and the groups of the rows in `keep` (the selected
 * row, which keys and the focus must find in the document wherever the list
 * is scrolled).
 */
export function drawnGroups(
  starts: readonly number[],
  rowHeight: number,
  view: ListView,
  keep: readonly number[] = [],
  margin = WINDOW_MARGIN_ROWS,
): number[] {
  const groups = starts.length - 1;
  const rows = starts[groups] ?? 0;
  if (groups <= 0 || rows === 0) return [];
  const height = Math.max(1, rowHeight);
  // A view past the end (the list got shorter) counts as one on the last row.
  const topRow = Math.min(rows - 1, Math.floor(Math.max(0, view.top) / height));
  const bottomRow = Math.max(topRow, Math.floor((Math.max(0, view.top) + Math.max(0, view.height)) / height));
  const first = groupOfRow(starts, topRow - margin);
  const last = groupOfRow(starts, bottomRow + margin);
  const drawn = new Set<number>();
  for (let group = first; group <= last; group++) drawn.add(group);
  for (const row of keep) {
    const group = groupOfRow(starts, row);
    if (group >= 0) drawn.add(group);
  }
  return [...drawn].sort((a, b) => a - b);
}

export function sameGroups(a: readonly number[], b: readonly number[]): boolean {
  return a.length === b.length && a.every((group, i) => group === b[i]);
}

/** A drawn group, or a run of groups not drawn standing as one block of their rows' height. */
export type ListPiece<G> = { readonly group: G } | { readonly gap: string; readonly rows: number };

/** The list as drawn groups and gaps between them; a gap is keyed by the first group it stands for. */
export function listPieces<G extends { readonly key: string; readonly rows: readonly unknown[] }>(
  groups: readonly G[],
  drawn: readonly number[],
): ListPiece<G>[] {
  const pieces: ListPiece<G>[] = [];
  const shown = new Set(drawn);
  let gap: { gap: string; rows: number } | undefined;
  groups.forEach((group, index) => {
    if (shown.has(index)) {
      if (gap) pieces.push(gap);
      gap = undefined;
      pieces.push({ group });
      return;
    }
    if (gap) gap.rows += group.rows.length;
    else gap = { gap: `gap:${group.key}`, rows: group.rows.length };
  });
  if (gap) pieces.push(gap);
  return pieces;
}

/**
 * The list as its first frame draws it: the rows before `rows` (those a view
 * of the window's height can show, from where the list opens), the rest one
 * gap of their height. The first frame of a start then styles and lays out a
 * screen of rows, not every loaded one; the others follow after it.
 */
export function firstScreenPieces<T>(groups: readonly RowGroup<T>[], rows: number): ListPiece<RowGroup<T>>[] {
  const pieces: ListPiece<RowGroup<T>>[] = [];
  let left = Math.max(0, rows);
  let hidden = 0;
  let gapKey: string | undefined;
  for (const group of groups) {
    if (left >= group.rows.length) {
      pieces.push({ group });
      left -= group.rows.length;
      continue;
    }
    if (left > 0) pieces.push({ group: { key: group.key, rows: group.rows.slice(0, left) } });
    hidden += group.rows.length - left;
    gapKey ??= `gap:${group.key}`;
    left = 0;
  }
  if (gapKey !== undefined) pieces.push({ gap: gapKey, rows: hidden });
  return pieces;
}

/** How many rows from the top the first frame draws: those down to the bottom of a view of `height` opened at `top`, and one more. */
export function firstScreenRows(rowHeight: number, top: number, height: number): number {
  return Math.ceil((Math.max(0, top) + Math.max(0, height)) / Math.max(1, rowHeight)) + 1;
}
