// New mail in the inbox: which rows of a refresh are arrivals the user has not
// seen, and the text of the desktop notification for a burst of them. Pure
// functions over plain data.

import { alignIds, REPEATED_PLACE } from "./listAlignment";
import type { ThreadSummary } from "./threadRows";

/** Threads already seen in the inbox: id → time of the newest message seen, in ms. */
export type SeenThreads = ReadonlyMap<string, number>;

/** Kept from the threads seen, beyond those of the last rows; the oldest entries go first. */
export const SEEN_THREADS_LIMIT = 5000;

/** What the host's `show_notification` takes (it refuses more than 200 / 1,000 characters). */
export interface NewMailNotice {
  title: string;
  body: string;
  threadId?: string;
}

export const NOTICE_TITLE_LIMIT = 200;
export const NOTICE_BODY_LIMIT = 1000;
/** Senders named in the notice of a burst; the rest are counted. */
export const NOTICE_SENDERS_NAMED = 3;

/** Unread rows whose thread is new to the inbox, or has a message newer than the one seen. */
export function findArrivals(seen: SeenThreads, rows: readonly ThreadSummary[]): ThreadSummary[] {
  return rows.filter((row) => {
    if (!row.unread) return false;
    const before = seen.get(row.id);
    return before === undefined || row.date.getTime() > before;
  });
}

/**
 * `seen` with every row of `rows` in it at its newest message. Threads that
 * `rows` lacks go first when over the bound, the least recently seen first;
 * the rows themselves always stay, however many are loaded, or the next
 * refresh would take those dropped for arrivals.
 */
export function markSeen(seen: SeenThreads, rows: readonly ThreadSummary[]): Map<string, number> {
  const next = new Map(seen);
  for (const row of rows) {
    const at = Math.max(row.date.getTime(), next.get(row.id) ?? -Infinity);
    // Re-inserting moves the entry to the end, so the trim below drops the least recent.
    next.delete(row.id);
    next.set(row.id, at);
  }
  const limit = Math.max(SEEN_THREADS_LIMIT, rows.length);
  for (const id of next.keys()) {
    if (next.size <= limit) break;
    next.delete(id);
  }
  return next;
}

/** The threads seen in the inbox, as markSeen keeps them, brought up to date by each list of rows handed over. */
export interface SeenInbox {
  /** The arrivals among `rows` (as findArrivals finds them); then every row is seen, as markSeen marks them. */
  see(rows: readonly ThreadSummary[]): ThreadSummary[];
  /** The threads seen, in markSeen's order. */
  entries(): Map<string, number>;
}

/**
 * A SeenInbox that takes a list differing from the last one in a few rows
 * (a refresh that moved, added or changed them) at a cost in proportion to
 * those: rows that are the very objects of the last list were seen as they
 * are, so only the others are looked at. The threads of the last rows are
 * kept apart from those no longer listed, which stay in the order markSeen
 * would drop them in.
 */
export function createSeenInbox(): SeenInbox {
  // Threads no longer in the rows, the least recently seen first.
  let absent = new Map<string, number>();
  // The threads of the last rows, at their newest message seen.
  let listed = new Map<string, number>();
  let last: readonly ThreadSummary[] = [];

  const entries = () => {
    const all = new Map(absent);
    for (const row of last) {
      all.delete(row.id);
      all.set(row.id, listed.get(row.id)!);
    }
    return all;
  };

  function seeAll(rows: readonly ThreadSummary[]): ThreadSummary[] {
    const arrivals: ThreadSummary[] = [];
    const next = new Map<string, number>();
    for (const row of rows) {
      const seenAt = listed.get(row.id) ?? absent.get(row.id);
      const at = row.date.getTime();
      if (row.unread && (seenAt === undefined || at > seenAt)) arrivals.push(row);
      next.set(row.id, Math.max(at, next.get(row.id) ?? seenAt ?? -Infinity));
    }
    if (absent.size > 0) for (const row of rows) absent.delete(row.id);
    for (const row of last) if (!next.has(row.id)) absent.set(row.id, listed.get(row.id)!);
    listed = next;
    return finish(rows, arrivals);
  }

  /** Drops the least recently seen threads no longer listed while over the bound. */
  function finish(rows: readonly ThreadSummary[], arrivals: ThreadSummary[]): ThreadSummary[] {
    const limit = Math.max(SEEN_THREADS_LIMIT, rows.length);
    for (const id of absent.keys()) {
      if (absent.size + listed.size <= limit) break;
      absent.delete(id);
    }
    last = rows;
    return arrivals;
  }

  function see(rows: readonly ThreadSummary[]): ThreadSummary[] {
    const places = alignIds(last, rows, rowId, rowId);
    if (places === undefined || places.includes(REPEATED_PLACE)) return seeAll(rows);
    const arrivals: ThreadSummary[] = [];
    const stayed = new Uint8Array(last.length);
    for (let i = 0; i < rows.length; i++) {
      const row = rows[i]!;
      const place = places[i]!;
      if (place >= 0) {
        stayed[place] = 1;
        if (row === last[place]) continue;
      }
      const seenAt = place >= 0 ? listed.get(row.id) : absent.get(row.id);
      const at = row.date.getTime();
      if (row.unread && (seenAt === undefined || at > seenAt)) arrivals.push(row);
      if (place < 0) absent.delete(row.id);
      listed.set(row.id, Math.max(at, seenAt ?? -Infinity));
    }
    for (let i = 0; i < last.length; i++) {
      if (stayed[i]) continue;
      const id = last[i]!.id;
      absent.set(id, listed.get(id)!);
      listed.delete(id);
    }
    return finish(rows, arrivals);
  }

  return { see, entries };
}

const rowId = (row: ThreadSummary) => row.id;

function senderName(row: ThreadSummary): string {
  return row.sender.name || row.sender.email || "Unknown sender";
}

let graphemes: Intl.Segmenter | undefined;

/**
 * The text in at most `limit` code points (what the host counts), cut with an
 * ellipsis between two user-perceived characters: never inside an emoji ZWJ
 * sequence or between a letter and its combining marks.
 */
function bounded(text: string, limit: number): string {
  if ([...text].length <= limit) return text;
  graphemes ??= new Intl.Segmenter(undefined, { granularity: "grapheme" });
  let kept = "";
  let count = 0;
  for (const { segment } of graphemes.segment(text)) {
    const points = [...segment].length;
    if (count + points > limit - 1) break;
    kept += segment;
    count += points;
  }
  return `${kept}…`;
}

/**
 * One message: its sender over its subject, and a click opens its thread.
 * More: "N new messages" over the senders, and a click opens the inbox.
 */
export function noticeFor(arrivals: readonly ThreadSummary[]): NewMailNotice | undefined {
  if (arrivals.length === 0) return undefined;
  if (arrivals.length === 1) {
    const [row] = arrivals;
    return {
      title: bounded(senderName(row!), NOTICE_TITLE_LIMIT),
      body: bounded(row!.subject, NOTICE_BODY_LIMIT),
      // The host takes ids of letters, digits, "-" and "_" (Gmail's are hex).
      ...(/^[\w-]{1,64}$/.test(row!.id) ? { threadId: row!.id } : {}),
    };
  }
  // Newest first, as the list shows them.
  const newestFirst = [...arrivals].sort((a, b) => b.date.getTime() - a.date.getTime());
  const senders = [...new Set(newestFirst.map(senderName))];
  const named = senders.slice(0, NOTICE_SENDERS_NAMED).join(", ");
  const rest = senders.length - NOTICE_SENDERS_NAMED;
  return {
    title: `${arrivals.length} new messages`,
    body: bounded(rest > 0 ? `${named} and ${rest} more` : named, NOTICE_BODY_LIMIT),
  };
}
