// The thread list lays its rows out in groups of about ten, each skipped by
// layout and paint while out of view: a row added or removed then costs the
// layout of its group, not of thousands of rows. A group that comes into view
// (a page arriving below the last row, a scroll) is laid out whole in one frame,
// each row costing about half a millisecond (its text cut off with an
// ellipsis), so groups are small. A row stays in its group when rows arrive
// above it or go, so groups that did not change are not drawn again.

import { alignIds, NEW_PLACE } from "../data/listAlignment";

export const GROUP_SIZE = 10;
/** A group that grew past this is split. */
export const GROUP_LIMIT = 20;

export interface RowGroup<T> {
  /** Stable across refreshes while the group holds the same rows. */
  readonly key: string;
  readonly rows: readonly T[];
}

function sameRows<T>(a: readonly T[], b: readonly T[]): boolean {
  return a.length === b.length && a.every((row, i) => row === b[i]);
}

/**
 * Groups `rows` (in order) keeping each row in the group it had in `previous`.
 * A new row joins the group of the row after it; new rows after the last row
 * known before fill the last group up to GROUP_SIZE and then make new groups;
 * a group whose rows are no longer together is cut where they part (its
 * largest part keeps it); a group
 * over GROUP_LIMIT rows is split into groups of GROUP_SIZE. A group with the
 * same rows as before is the very same object.
 */
export function groupRows<T>(rows: readonly T[], idOf: (row: T) => string, previous: readonly RowGroup<T>[] = []): RowGroup<T>[] {
  return (
    appendedGroups(rows, idOf, previous) ??
    prependedGroups(rows, previous) ??
    editedGroups(rows, idOf, previous) ??
    regroup(rows, idOf, previous)
  );
}

/** A key made from `key` that no group in `taken` carries yet; taken with it. */
function freeKey(key: string, taken: Set<string>): string {
  let free = key;
  for (let n = 2; taken.has(free); n++) free = `${key}#${n}`;
  taken.add(free);
  return free;
}

/**
 * The groups when `rows` holds the rows of `previous` in order and only adds
 * rows after them (a further page), as regroup would make them, in time that
 * does not grow with hashing every row; undefined when `rows` is anything else.
 */
function appendedGroups<T>(rows: readonly T[], idOf: (row: T) => string, previous: readonly RowGroup<T>[]): RowGroup<T>[] | undefined {
  if (previous.length === 0) return undefined;
  let next = 0;
  for (const group of previous) {
    for (const row of group.rows) if (rows[next++] !== row) return undefined;
  }
  const groups = previous.slice(0, -1);
  const last = previous[previous.length - 1]!;
  const taken = new Set(previous.map((group) => group.key));
  // New rows fill the last group up to GROUP_SIZE, then make groups of their own.
  let filling: { key: string; rows: T[] } | undefined;
  if (next === rows.length || last.rows.length >= GROUP_SIZE) groups.push(last);
  else filling = { key: last.key, rows: [...last.rows] };
  for (; next < rows.length; next++) {
    if (filling === undefined || filling.rows.length >= GROUP_SIZE) {
      if (filling !== undefined) groups.push(filling);
      filling = { key: freeKey(`g:${idOf(rows[next]!)}`, taken), rows: [] };
    }
    filling.rows.push(rows[next]!);
  }
  if (filling !== undefined) groups.push(filling);
  return groups;
}

/**
 * The groups when `rows` holds new rows before the rows of `previous`, which
 * follow in order (new mail at the top): the new rows join the first group,
 * as regroup would put them, in time that does not grow with hashing every
 * row; undefined when `rows` is anything else or the first group would grow
 * past GROUP_LIMIT.
 */
function prependedGroups<T>(rows: readonly T[], previous: readonly RowGroup<T>[]): RowGroup<T>[] | undefined {
  const first = previous[0];
  if (first === undefined) return undefined;
  let known = 0;
  for (const group of previous) known += group.rows.length;
  const added = rows.length - known;
  if (added <= 0 || first.rows.length + added > GROUP_LIMIT) return undefined;
  let next = added;
  for (const group of previous) {
    for (const row of group.rows) if (rows[next++] !== row) return undefined;
  }
  return [{ key: first.key, rows: rows.slice(0, added + first.rows.length) }, ...previous.slice(1)];
}

function regroup<T>(rows: readonly T[], idOf: (row: T) => string, previous: readonly RowGroup<T>[]): RowGroup<T>[] {
  const groupOf = new Map<string, string>();
  for (const group of previous) for (const row of group.rows) groupOf.set(idOf(row), group.key);

  // Each row's group key: its own, else the next known row's. New rows after
  // the last known row (a further page) fill the last group, then make new ones.
  const keys: (string | undefined)[] = rows.map((row) => groupOf.get(idOf(row)));
  let lastKnown = keys.length - 1;
  while (lastKnown >= 0 && keys[lastKnown] === undefined) lastKnown--;
  inheritKeys(keys, 0, lastKnown);

  const runs = runsOf(rows, keys, 0, lastKnown + 1);
  for (let i = lastKnown + 1; i < rows.length; i++) {
    const last = runs[runs.length - 1];
    if (last !== undefined && last.rows.length < GROUP_SIZE) last.rows.push(rows[i]!);
    else runs.push({ key: `g:${idOf(rows[i]!)}`, from: `g:${idOf(rows[i]!)}`, rows: [rows[i]!] });
  }
  keyCutGroups(runs, idOf);
  return finished(
    runs.flatMap((run) => withinLimit(run, idOf)),
    previous,
  );
}

/** A row new to the groups takes the key of the next known row, up to `lastKnown`. */
function inheritKeys(keys: (string | undefined)[], from: number, lastKnown: number): void {
  for (let i = lastKnown - 1; i >= from; i--) keys[i] ??= keys[i + 1];
}

interface Run<T> {
  key: string;
  /** The key of the group its rows came from. */
  from: string;
  rows: T[];
}

/** The runs of rows `from` up to `to` that come from one group, each keyed by it. */
function runsOf<T>(rows: readonly T[], keys: readonly (string | undefined)[], from: number, to: number): Run<T>[] {
  const runs: Run<T>[] = [];
  for (let i = from; i < to; i++) {
    const key = keys[i]!;
    const last = runs[runs.length - 1];
    if (last !== undefined && last.from === key) last.rows.push(rows[i]!);
    else runs.push({ key, from: key, rows: [rows[i]!] });
  }
  return runs;
}

/** A group cut in two (a row of it moved away): its largest part keeps it, the others get keys of their own. */
function keyCutGroups<T>(runs: readonly Run<T>[], idOf: (row: T) => string): void {
  const largest = new Map<string, Run<T>>();
  for (const run of runs) {
    const best = largest.get(run.from);
    if (best === undefined || run.rows.length > best.rows.length) largest.set(run.from, run);
  }
  for (const run of runs) if (largest.get(run.from) !== run) run.key = `${run.from}/${idOf(run.rows[0]!)}`;
}

/** The run, or its rows in groups of GROUP_SIZE when it is over GROUP_LIMIT. */
function withinLimit<T>(run: Run<T>, idOf: (row: T) => string): { key: string; rows: T[] }[] {
  if (run.rows.length <= GROUP_LIMIT) return [run];
  const parts: { key: string; rows: T[] }[] = [];
  for (let i = 0; i < run.rows.length; i += GROUP_SIZE) {
    const part = run.rows.slice(i, i + GROUP_SIZE);
    parts.push({ key: i === 0 ? run.key : `g:${idOf(part[0]!)}`, rows: part });
  }
  return parts;
}

/** The groups with keys made unique in list order, each the very group of `previous` with its key and rows. */
function finished<T>(groups: readonly { key: string; rows: readonly T[] }[], previous: readonly RowGroup<T>[]): RowGroup<T>[] {
  // Keys made from a row's id can meet a key an older group still carries.
  const taken = new Set<string>();
  const keyed = groups.map((group) => {
    const key = freeKey(group.key, taken);
    return key === group.key ? group : { key, rows: group.rows };
  });
  const before = new Map(previous.map((group) => [group.key, group]));
  return keyed.map((group) => {
    const old = before.get(group.key);
    return old !== undefined && (old === group || sameRows(old.rows, group.rows)) ? old : group;
  });
}

/**
 * The groups regroup would make when a refresh moved, added or dropped a few
 * rows among known ones (a thread far down moving to the top, a row replaced
 * in its place), without hashing every row: the rows are matched to the
 * groups in one walk, a group whose rows all stand together as before, none
 * new just above them, stays as it is, and only the rows around a change are
 * grouped anew. Undefined for a change that walk does not follow, or when new
 * rows come after the last known one (a further page's way).
 */
function editedGroups<T>(rows: readonly T[], idOf: (row: T) => string, previous: readonly RowGroup<T>[]): RowGroup<T>[] | undefined {
  if (previous.length === 0 || rows.length === 0) return undefined;
  let count = 0;
  for (const group of previous) count += group.rows.length;
  const known: T[] = new Array(count);
  // Each known row's group, by its index in `previous`; and where each group starts among the known rows.
  const groupOf = new Int32Array(count);
  const startOf = new Int32Array(count).fill(-1);
  let at = 0;
  previous.forEach((group, index) => {
    startOf[at] = index;
    for (const row of group.rows) {
      known[at] = row;
      groupOf[at++] = index;
    }
  });
  const places = alignIds(known, rows, idOf, idOf);
  if (places === undefined || places[rows.length - 1]! < 0) return undefined;
  const keys: (string | undefined)[] = new Array(rows.length);
  const runs: Run<T>[] = [];
  // Each piece: a group kept whole, or a run of rows grouped anew.
  const pieces: ({ kept: RowGroup<T> } | { run: Run<T> })[] = [];
  let i = 0;
  while (i < rows.length) {
    const kept = keptGroupAt(rows, i, places, known, previous, startOf);
    if (kept !== undefined) {
      pieces.push({ kept });
      i += kept.rows.length;
      continue;
    }
    // Up to the next group kept whole; its first row is known, so no new row here takes its key.
    let end = i + 1;
    while (end < rows.length && keptGroupAt(rows, end, places, known, previous, startOf) === undefined) end++;
    for (let k = i; k < end; k++) {
      const place = places[k]!;
      if (place < 0 && place !== NEW_PLACE) return undefined;
      keys[k] = place >= 0 ? previous[groupOf[place]!]!.key : undefined;
    }
    inheritKeys(keys, i, end - 1);
    for (const run of runsOf(rows, keys, i, end)) {
      runs.push(run);
      pieces.push({ run });
    }
    i = end;
  }
  keyCutGroups(runs, idOf);
  return finished(
    pieces.flatMap((piece) => ("run" in piece ? withinLimit(piece.run, idOf) : [piece.kept])),
    previous,
  );
}

/** The previous group whose rows stand, all and only them, from `at` on, no new row just above: kept as it is. */
function keptGroupAt<T>(
  rows: readonly T[],
  at: number,
  places: Int32Array,
  known: readonly T[],
  previous: readonly RowGroup<T>[],
  startOf: Int32Array,
): RowGroup<T> | undefined {
  const place = places[at]!;
  const group = place >= 0 && startOf[place]! >= 0 ? previous[startOf[place]!] : undefined;
  if (group === undefined || group.rows.length > GROUP_LIMIT || (at > 0 && places[at - 1] === NEW_PLACE) || at + group.rows.length > rows.length) {
    return undefined;
  }
  for (let k = 0; k < group.rows.length; k++) if (rows[at + k] !== known[place + k]) return undefined;
  return group;
}
