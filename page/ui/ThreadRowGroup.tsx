// Rows of the thread list in fixed groups. The browser skips layout and paint
// of groups out of view (`content-visibility` on the group, which is cheap at
// thousands of rows, where the same on every row costs milliseconds a frame),
// and a group whose rows did not change is not rendered again, so appending a
// page renders only the new rows and the last group.
import { memo } from "preact/compat";
import type { ReadonlySignal } from "@preact/signals";
import type { ThreadSummary } from "../data/threadListStore";
import { ThreadRow } from "./ThreadRow";

export const ROWS_PER_GROUP = 50;
/** A row's height with padding and border, the size of a group the browser has not laid out yet. */
export const ROW_HEIGHT_PX = 40;

export interface RowGroup {
  /** Index of the group's first row in the list. */
  start: number;
  threads: readonly ThreadSummary[];
}

export function rowGroups(threads: readonly ThreadSummary[], size = ROWS_PER_GROUP): RowGroup[] {
  const groups: RowGroup[] = [];
  for (let start = 0; start < threads.length; start += size) groups.push({ start, threads: threads.slice(start, start + size) });
  return groups;
}

/** The element of the row at `index` in a list drawn in groups, if it is drawn. */
export function rowAt(list: Element, index: number): HTMLElement | undefined {
  const group = list.children[Math.floor(index / ROWS_PER_GROUP)];
  return group?.classList.contains("thread-group") ? (group.children[index % ROWS_PER_GROUP] as HTMLElement | undefined) : undefined;
}

/** True when `element` is one of the list's rows. */
export function isRowOf(list: Element, element: Element): boolean {
  return element.parentElement?.parentElement === list && element.parentElement.classList.contains("thread-group");
}

export interface ThreadRowGroupProps {
  group: RowGroup;
  selectionMark: (index: number) => ReadonlySignal<boolean>;
  onClick?: (index: number) => void;
}

function ThreadRowGroupView({ group, selectionMark, onClick }: ThreadRowGroupProps) {
  return (
    <div class="thread-group" role="none" style={{ containIntrinsicHeight: `auto ${group.threads.length * ROW_HEIGHT_PX}px` }}>
      {group.threads.map((thread, offset) => (
        <ThreadRow
          key={thread.id}
          thread={thread}
          index={group.start + offset}
          selected={selectionMark(group.start + offset)}
          onClick={onClick}
        />
      ))}
    </div>
  );
}

function sameRows(a: ThreadRowGroupProps, b: ThreadRowGroupProps): boolean {
  if (a.selectionMark !== b.selectionMark || a.onClick !== b.onClick) return false;
  if (a.group.start !== b.group.start || a.group.threads.length !== b.group.threads.length) return false;
  return a.group.threads.every((thread, i) => thread === b.group.threads[i]);
}

export const ThreadRowGroup = memo(ThreadRowGroupView, sameRows);
