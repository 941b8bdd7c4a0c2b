// Rows of the thread list in groups of about ten. Only groups near the view
// are drawn (see listWindow); each run of the others is one empty block of
// their height (a gap). The browser skips layout and paint of drawn groups out
// of view (`content-visibility` on the group, where the same on every row
// costs milliseconds a frame). A row keeps its group when rows arrive above it
// or go (see rowGroups), and a group whose rows did not change is not rendered
// again: a further page renders only its rows and the last group, a new thread
// at the top only the first group.
import { memo } from "preact/compat";
import type { ReadonlySignal } from "@preact/signals";
import type { ThreadSummary } from "../data/threadListStore";
import type { RowGroup } from "./rowGroups";
import { ThreadRow } from "./ThreadRow";

export { GROUP_SIZE as ROWS_PER_GROUP } from "./rowGroups";
/** A row's height with padding and border, the size of a group the browser has not laid out yet. */
export const ROW_HEIGHT_PX = 40;

export type ThreadGroup = RowGroup<ThreadSummary>;

/** How many rows a child of the list holds or stands for: a group's, a gap's; none for anything else. */
function rowsIn(child: Element): number {
  if (child.classList.contains("thread-group")) return child.children.length;
  if (child.classList.contains("thread-gap")) return Number((child as HTMLElement).dataset.rows) || 0;
  return 0;
}

/** The element of the row at `index` in a list drawn in groups, if it is drawn. */
export function rowAt(list: Element, index: number): HTMLElement | undefined {
  let first = 0;
  for (const child of list.children) {
    const count = rowsIn(child);
    if (index < first + count) return child.classList.contains("thread-group") ? (child.children[index - first] as HTMLElement) : undefined;
    first += count;
  }
  return undefined;
}

function setAttribute(element: Element, name: string, value: string): void {
  if (element.getAttribute(name) !== value) element.setAttribute(name, value);
}

/**
 * Tells each drawn row its place in the list and the list's length: a screen
 * reader cannot count them from the rows in the document. Writes only what changed.
 */
export function numberRows(list: Element, total: number): void {
  const size = String(total);
  let index = 0;
  for (const child of list.children) {
    if (!child.classList.contains("thread-group")) {
      index += rowsIn(child);
      continue;
    }
    for (const row of child.children) {
      index++;
      setAttribute(row, "aria-posinset", String(index));
      setAttribute(row, "aria-setsize", size);
    }
  }
}

/** True when `element` is one of the list's rows. */
export function isRowOf(list: Element, element: Element): boolean {
  return element.parentElement?.parentElement === list && element.parentElement.classList.contains("thread-group");
}

export interface ThreadRowGroupProps {
  group: ThreadGroup;
  /** The height of a row as drawn, for the group's size before the browser lays it out. */
  rowHeight: number;
  selectionMark: (threadId: string) => ReadonlySignal<boolean>;
  /** Whether a thread is picked for a bulk action. */
  checkedMark?: (threadId: string) => ReadonlySignal<boolean>;
  onClick?: (threadId: string) => void;
}

function ThreadRowGroupView({ group, rowHeight, selectionMark, checkedMark, onClick }: ThreadRowGroupProps) {
  return (
    <div class="thread-group" role="none" style={{ containIntrinsicHeight: `auto ${group.rows.length * rowHeight}px` }}>
      {group.rows.map((thread) => (
        <ThreadRow
          key={thread.id}
          thread={thread}
          selected={selectionMark(thread.id)}
          checked={checkedMark?.(thread.id)}
          onClick={onClick}
        />
      ))}
    </div>
  );
}

// groupRows hands back the very same group while its rows are the same.
export const ThreadRowGroup = memo(ThreadRowGroupView);

/** Rows not drawn: as high as they would be, so the scroll bar and the rows around keep their places. */
export function ThreadGap({ rows, rowHeight }: { rows: number; rowHeight: number }) {
  return <div class="thread-gap" role="none" data-rows={rows} style={{ height: `${rows * rowHeight}px` }} />;
}
