// Unread thread counts per label for the sidebar: the service's counts
// (labels.get's `threadsUnread`, read in batch requests) with the user's own
// changes laid over them at once, until the service has caught up.

import { signal, type ReadonlySignal } from "@preact/signals";
import type { GmailLabel } from "./gmail";

/** System labels that show a count: the Inbox and the four categories. */
export const COUNTED_SYSTEM_LABELS: readonly string[] = [
  "INBOX",
  "CATEGORY_SOCIAL",
  "CATEGORY_UPDATES",
  "CATEGORY_FORUMS",
  "CATEGORY_PROMOTIONS",
];

/** Google's guidance for one request to the batch endpoint. */
export const LABEL_BATCH_LIMIT = 50;

/** Every label that shows a count: the counted system labels, then the user's own. */
export function countedLabelIds(labels: readonly GmailLabel[]): string[] {
  const own = labels.filter((label) => label.type === "user").map((label) => label.id);
  return [...COUNTED_SYSTEM_LABELS, ...own.filter((id) => !COUNTED_SYSTEM_LABELS.includes(id))];
}

/** Reads labels with their counts by id; a label missing from the answer keeps its count. */
export type ReadLabels = (ids: readonly string[]) => Promise<ReadonlyMap<string, GmailLabel>>;

/**
 * What a thread's change does to the counts: its unread state before and
 * after, and the labels it leaves (["INBOX"] for an archive, all of them for
 * the trash). A thread counts once in each of its labels while unread.
 */
export function unreadDeltas(
  labelIds: readonly string[],
  wasUnread: boolean,
  isUnread: boolean,
  leaves: readonly string[] = [],
): Map<string, number> {
  const deltas = new Map<string, number>();
  for (const label of new Set(labelIds)) {
    const before = wasUnread ? 1 : 0;
    const after = isUnread && !leaves.includes(label) ? 1 : 0;
    if (after !== before) deltas.set(label, after - before);
  }
  return deltas;
}

/** A local change of the counts: confirmed once the server has it, cancelled when it failed. */
export interface UnreadCountChange {
  confirm(): void;
  cancel(): void;
}

export interface UnreadCounts {
  /** Unread threads by label id; labels without a count yet are absent. Same object while nothing changes. */
  readonly counts: ReadonlySignal<ReadonlyMap<string, number>>;
  /** Reads the counts of `ids` anew (50 labels per batch request). Never rejects; a failure keeps the counts. */
  refresh(read: ReadLabels, ids: readonly string[]): Promise<void>;
  /** Shows a change at once. It stays laid over the service's counts until confirmed and read back. */
  change(deltas: ReadonlyMap<string, number>): UnreadCountChange;
}

interface LiveChange {
  deltas: ReadonlyMap<string, number>;
  /** The step at which the server confirmed it. */
  confirmedAt?: number;
}

function sameCounts(a: ReadonlyMap<string, number>, b: ReadonlyMap<string, number>): boolean {
  if (a.size !== b.size) return false;
  for (const [id, n] of a) if (b.get(id) !== n) return false;
  return true;
}

function chunks<T>(items: readonly T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < items.length; i += size) out.push(items.slice(i, i + size));
  return out;
}

export function createUnreadCounts(): UnreadCounts {
  const counts = signal<ReadonlyMap<string, number>>(new Map());
  let base = new Map<string, number>();
  const live = new Set<LiveChange>();
  // Orders refreshes and confirmations: a refresh that began before a change
  // was confirmed may carry the server's state from before it.
  let step = 0;
  let newestApplied = 0;

  function show(): void {
    const next = new Map(base);
    for (const change of live) {
      for (const [id, delta] of change.deltas) {
        if (next.has(id)) next.set(id, Math.max(0, next.get(id)! + delta));
      }
    }
    if (!sameCounts(next, counts.value)) counts.value = next;
  }

  async function refresh(read: ReadLabels, ids: readonly string[]): Promise<void> {
    if (ids.length === 0) return;
    const started = ++step;
    let answers: ReadonlyMap<string, GmailLabel>[];
    try {
      answers = await Promise.all(chunks(ids, LABEL_BATCH_LIMIT).map((part) => read(part)));
    } catch {
      return;
    }
    if (started < newestApplied) return;
    newestApplied = started;
    // A change confirmed before this refresh began is in its answer. For one
    // still pending, or confirmed since, the answer may hold it or not: its
    // labels keep the count from before the change, with the change over it.
    const held = new Set<string>();
    for (const change of live) {
      if (change.confirmedAt !== undefined && change.confirmedAt < started) live.delete(change);
      else for (const id of change.deltas.keys()) held.add(id);
    }
    const next = new Map(base);
    for (const answer of answers) {
      for (const id of ids) {
        const label = answer.get(id);
        if (label === undefined || held.has(id)) continue;
        const unread = label.threadsUnread;
        next.set(id, typeof unread === "number" && unread > 0 ? unread : 0);
      }
    }
    base = next;
    show();
  }

  function change(deltas: ReadonlyMap<string, number>): UnreadCountChange {
    const entry: LiveChange = { deltas };
    if (deltas.size > 0) {
      live.add(entry);
      show();
    }
    return {
      confirm() {
        if (live.has(entry) && entry.confirmedAt === undefined) entry.confirmedAt = ++step;
      },
      cancel() {
        if (live.delete(entry)) show();
      },
    };
  }

  return { counts, refresh, change };
}
