// The threads picked with `x`, `Shift+j/k` and `*a`: a set of thread ids,
// changed by pure functions so the rules can be tested on their own.

export type Selection = ReadonlySet<string>;

export const NO_SELECTION: Selection = new Set();

export function toggled(selection: Selection, id: string): Selection {
  const next = new Set(selection);
  if (!next.delete(id)) next.add(id);
  return next;
}

/** Both the row left and the row reached are selected, as when Shift+j/k extends. */
export function extended(selection: Selection, from: string, to: string | undefined): Selection {
  if (to === undefined || (selection.has(from) && selection.has(to))) return selection;
  return new Set([...selection, from, to]);
}

export function allOf(rows: readonly { id: string }[]): Selection {
  return new Set(rows.map((row) => row.id));
}

/** What `*` then r, u, s or t picks among the loaded threads. */
export type RowKind = "read" | "unread" | "starred" | "unstarred";

const OF_KIND: Record<RowKind, (row: { unread: boolean; starred: boolean }) => boolean> = {
  read: (row) => !row.unread,
  unread: (row) => row.unread,
  starred: (row) => row.starred,
  unstarred: (row) => !row.starred,
};

export function isRowKind(which: string): which is RowKind {
  return Object.prototype.hasOwnProperty.call(OF_KIND, which);
}

/** Every loaded thread of the kind, and no other: Gmail's `*` selections replace the one before. */
export function allOfKind(rows: readonly { id: string; unread: boolean; starred: boolean }[], kind: RowKind): Selection {
  return allOf(rows.filter(OF_KIND[kind]));
}

/** The selection without the threads no longer listed; the same set when nothing went. */
export function keptIn(selection: Selection, rows: readonly { id: string }[]): Selection {
  if (selection.size === 0) return selection;
  const listed = new Set(rows.map((row) => row.id));
  const kept = [...selection].filter((id) => listed.has(id));
  return kept.length === selection.size ? selection : new Set(kept);
}

/** The selected ids in list order. */
export function inListOrder(selection: Selection, rows: readonly { id: string }[]): string[] {
  return rows.filter((row) => selection.has(row.id)).map((row) => row.id);
}
