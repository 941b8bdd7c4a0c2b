// Rows of the thread list in groups of about fifty. The browser skips layout
// and paint of groups out of view (`content-visibility` on the group, which is
// cheap at thousands of rows, where the same on every row costs milliseconds a
// frame). A row keeps its group when rows arrive above it or go (see
// rowGroups), and a group whose rows did not change is not rendered again: a
// further page renders only its rows and the last group, a new thread at the
// top only the first group.
import { memo } from "preact/compat";
import { useMemo, useRef } from "preact/hooks";
import type { ReadonlySignal } from "@preact/signals";
import type { ThreadSummary } from "../data/threadListStore";
import { groupRows, type RowGroup } from "./rowGroups";
import { ThreadRow } from "./ThreadRow";

export { GROUP_SIZE as ROWS_PER_GROUP } from "./rowGroups";
/** A row's height with padding and border, the size of a group the browser has not laid out yet. */
export const ROW_HEIGHT_PX = 40;

export type ThreadGroup = RowGroup<ThreadSummary>;

/** The rows in groups that keep their rows from one list to the next. */
export function useRowGroups(threads: readonly ThreadSummary[]): ThreadGroup[] {
  const previous = useRef<ThreadGroup[]>([]);
  return useMemo(() => (previous.current = groupRows(threads, (thread) => thread.id, previous.current)), [threads]);
}

/** The element of the row at `index` in a list drawn in groups, if it is drawn. */
export function rowAt(list: Element, index: number): HTMLElement | undefined {
  let first = 0;
  for (const group of list.children) {
    if (!group.classList.contains("thread-group")) continue;
    const count = group.children.length;
    if (index < first + count) return group.children[index - first] as HTMLElement | undefined;
    first += count;
  }
  return undefined;
}

/** True when `element` is one of the list's rows. */
export function isRowOf(list: Element, element: Element): boolean {
  return element.parentElement?.parentElement === list && element.parentElement.classList.contains("thread-group");
}

export interface ThreadRowGroupProps {
  group: ThreadGroup;
  selectionMark: (threadId: string) => ReadonlySignal<boolean>;
  /** Whether a thread is picked for a bulk action. */
  checkedMark?: (threadId: string) => ReadonlySignal<boolean>;
  onClick?: (threadId: string) => void;
}

function ThreadRowGroupView({ group, selectionMark, checkedMark, onClick }: ThreadRowGroupProps) {
  return (
    <div class="thread-group" role="none" style={{ containIntrinsicHeight: `auto ${group.rows.length * ROW_HEIGHT_PX}px` }}>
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
