// Thread rows: building them from list stubs and metadata, and merging a
// fresh first page into the rows on screen. Pure functions over plain data.

import type { GmailThread, GmailThreadStub } from "./gmail";
import { decodeHtmlEntities, getMessageDate, getSubject, parseSender, type Sender } from "./messages";

/** One row of a thread list, taken from the thread's last (newest) message. */
export interface ThreadSummary {
  readonly id: string;
  readonly subject: string;
  readonly sender: Sender;
  readonly snippet: string;
  readonly date: Date;
  readonly unread: boolean;
  readonly starred: boolean;
  /** Every label on the thread's messages; the unread counts follow them. */
  readonly labelIds?: readonly string[];
}

export const EMPTY_ROWS: readonly ThreadSummary[] = Object.freeze([]);

/**
 * The row of a thread in metadata form, with the snippet of its list stub.
 * The service escapes snippets as HTML; the row holds the plain text.
 */
export function toThreadSummary(thread: GmailThread, snippet: string): ThreadSummary | undefined {
  const messages = thread.messages;
  const last = messages?.[messages.length - 1];
  if (!last) return undefined;
  const labels = last.labelIds ?? [];
  return {
    id: thread.id,
    subject: getSubject(last),
    sender: parseSender(last),
    snippet: decodeHtmlEntities(snippet),
    date: getMessageDate(last),
    unread: labels.includes("UNREAD"),
    starred: labels.includes("STARRED"),
    labelIds: threadLabelIds(thread),
  };
}

/** The labels of all of a thread's messages, each once, in the order first seen. */
export function threadLabelIds(thread: GmailThread): string[] {
  const ids = new Set<string>();
  for (const message of thread.messages ?? []) for (const id of message.labelIds ?? []) ids.add(id);
  return [...ids];
}

function sameLabels(a: readonly string[] | undefined, b: readonly string[] | undefined): boolean {
  if (a === b) return true;
  if (a === undefined || b === undefined || a.length !== b.length) return false;
  return a.every((id, i) => id === b[i]);
}

export function sameRow(a: ThreadSummary, b: ThreadSummary): boolean {
  return (
    a.id === b.id &&
    a.subject === b.subject &&
    a.snippet === b.snippet &&
    a.unread === b.unread &&
    a.starred === b.starred &&
    a.date.getTime() === b.date.getTime() &&
    a.sender.name === b.sender.name &&
    a.sender.email === b.sender.email &&
    sameLabels(a.labelIds, b.labelIds)
  );
}

/**
 * Rows of a page in page order, leaving out removed threads and threads the
 * batch answer lacks. A row equal to one in `previous` is that very object,
 * so views redraw only what changed when a cached list is replaced.
 */
export function buildRows(
  stubs: readonly GmailThreadStub[],
  metadata: ReadonlyMap<string, GmailThread>,
  isRemoved: (id: string) => boolean = () => false,
  previous: readonly ThreadSummary[] = EMPTY_ROWS,
): ThreadSummary[] {
  const old = previous.length > 0 ? new Map(previous.map((row) => [row.id, row])) : undefined;
  const rows: ThreadSummary[] = [];
  const seen = new Set<string>();
  for (const stub of stubs) {
    if (seen.has(stub.id) || isRemoved(stub.id)) continue;
    const thread = metadata.get(stub.id);
    if (!thread) continue;
    const row = toThreadSummary(thread, stub.snippet ?? "");
    if (!row) continue;
    seen.add(stub.id);
    const before = old?.get(row.id);
    rows.push(before && sameRow(before, row) ? before : row);
  }
  return rows;
}

/**
 * The quiet refresh merge: rows keep their place and, unless a flag changed,
 * their identity; vanished rows go (except those in `keep`, the rows a
 * further page appended, which the first page cannot speak for); new threads
 * go after the existing rows. Returns `current` itself when nothing changed.
 */
export function mergeRows(
  current: readonly ThreadSummary[],
  fresh: readonly ThreadSummary[],
  keep?: ReadonlySet<string>,
  holdFlags?: (id: string) => boolean,
): readonly ThreadSummary[] {
  const freshById = new Map<string, ThreadSummary>();
  for (const row of fresh) freshById.set(row.id, row);
  const merged: ThreadSummary[] = [];
  const present = new Set<string>();
  let changed = false;
  for (const row of current) {
    present.add(row.id);
    const next = freshById.get(row.id);
    if (next === undefined) {
      if (keep?.has(row.id)) merged.push(row);
      else changed = true;
    } else if ((next.unread !== row.unread || next.starred !== row.starred) && !holdFlags?.(row.id)) {
      merged.push({ ...row, unread: next.unread, starred: next.starred, snippet: next.snippet, labelIds: next.labelIds });
      changed = true;
    } else {
      merged.push(row);
    }
  }
  for (const row of fresh) {
    if (present.has(row.id)) continue;
    present.add(row.id);
    merged.push(row);
    changed = true;
  }
  return changed ? merged : current;
}
