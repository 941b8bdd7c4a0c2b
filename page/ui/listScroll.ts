// Keeping the selected row of the list in sight as keys move it.
import { rowAt } from "./ThreadRowGroup";

/** The scroll offset that shows a row with one row's margin above and below, moving as little as it can. */
export function scrollTopShowing(rowTop: number, rowHeight: number, top: number, viewHeight: number): number {
  const from = rowTop - rowHeight;
  const to = rowTop + 2 * rowHeight;
  if (from < top) return Math.max(0, from);
  if (to > top + viewHeight) return to - viewHeight;
  return top;
}

/** Scrolls the list, without animation, so that its row at `index` shows; false when that row is not drawn yet. */
export function revealRow(list: HTMLElement, index: number): boolean {
  const row = rowAt(list, index);
  if (row === undefined || !row.classList.contains("thread-row")) return false;
  const listBox = list.getBoundingClientRect();
  const rowBox = row.getBoundingClientRect();
  const rowTop = rowBox.top - listBox.top + list.scrollTop;
  const next = scrollTopShowing(rowTop, rowBox.height, list.scrollTop, list.clientHeight);
  if (next !== list.scrollTop) list.scrollTop = next;
  return true;
}
