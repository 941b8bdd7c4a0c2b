// One row of the thread list. Rows are memoised on their inputs, none of which
// is the row's place in the list, and read their selection from a signal of
// their own: moving the selection redraws two rows, and a thread that arrives
// above them redraws none.
import { memo } from "preact/compat";
import type { ReadonlySignal } from "@preact/signals";
import { formatListDate } from "./formatListDate";
import type { ThreadSummary } from "../data/threadListStore";

export interface ThreadRowProps {
  thread: ThreadSummary;
  selected: ReadonlySignal<boolean>;
  /** Picked for a bulk action; absent where rows cannot be picked. */
  checked?: ReadonlySignal<boolean>;
  /** Opens the row's thread; absent while no thread reader is plugged into the screen. */
  onClick?: (threadId: string) => void;
}

/** The id of a thread's row element, which the list names as its active descendant. */
export function rowElementId(threadId: string): string {
  return `thread-row-${threadId}`;
}

/** What a screen reader says for a row: its states first, then what the row shows. */
export function threadRowName(
  thread: Pick<ThreadSummary, "subject" | "sender" | "snippet" | "date"> & Partial<Pick<ThreadSummary, "unread" | "starred">>,
): string {
  const states = [thread.unread ? "Unread" : "", thread.starred ? "Starred" : ""].filter(Boolean);
  return [...states, thread.sender.name, thread.subject, thread.snippet, formatListDate(thread.date)]
    .filter((part) => part !== "")
    .join(", ");
}

function ThreadRowView({ thread, selected, checked, onClick }: ThreadRowProps) {
  const state = thread.unread ? " unread" : "";
  const picked = checked?.value === true;
  return (
    <div
      class={"thread-row" + (selected.value ? " selected" : "") + (picked ? " checked" : "")}
      data-thread-id={thread.id}
      id={rowElementId(thread.id)}
      role="option"
      aria-label={threadRowName(thread)}
      aria-selected={selected.value}
      onClick={onClick ? () => onClick(thread.id) : undefined}
    >
      <span class="thread-row-mark">
        {picked ? (
          <span class="thread-row-check on" aria-label="selected" />
        ) : thread.starred ? (
          <span class="thread-row-star">★</span>
        ) : thread.unread ? (
          <span class="thread-row-dot" />
        ) : null}
      </span>
      <span class={"thread-row-sender" + state}>{thread.sender.name}</span>
      <span class="thread-row-text">
        <span class={"thread-row-subject" + state}>{thread.subject}</span>
        <span class="thread-row-snippet">{thread.snippet}</span>
      </span>
      {thread.archived ? <span class="thread-row-archived">Archived</span> : null}
      <span class="thread-row-date">{formatListDate(thread.date)}</span>
    </div>
  );
}

export const ThreadRow = memo(ThreadRowView);
