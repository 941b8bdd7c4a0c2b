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
