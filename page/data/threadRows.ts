// Thread rows: building them from list stubs and metadata, and merging the
// server's listing into the rows on screen. Pure functions over plain data.

import { isolatedBidi } from "./bidiText";
import type { GmailThread, GmailThreadStub } from "./gmail";
import { alignIds, REPEATED_PLACE } from "./listAlignment";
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
  /** Archived here in a view that keeps the row (Starred, All Mail, ...); absent otherwise. */
  readonly archived?: true;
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
    snippet: isolatedBidi(decodeHtmlEntities(snippet)),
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
    a.archived === b.archived &&
    a.date.getTime() === b.date.getTime() &&
    a.sender.name === b.sender.name &&
    a.sender.email === b.sender.email &&
    sameLabels(a.labelIds, b.labelIds)
  );
}

export interface RowRules {
  /** Threads removed here whose removal the server may not show yet. */
  isRemoved?: (id: string) => boolean;
  /** The row as local changes the server may not show yet have it (flags, archive mark). */
  applyLocal?: (row: ThreadSummary) => ThreadSummary;
  /** Threads put back here (an undo) whose return the server may not show yet: kept where they stand. */
  isRestored?: (id: string) => boolean;
}

const keepRow = (row: ThreadSummary) => row;
const removedNothing = () => false;

/** `fresh`, or `old` itself when the two are equal, so views redraw only what changed. */
function reuse(old: ThreadSummary | undefined, fresh: ThreadSummary): ThreadSummary {
  return old !== undefined && sameRow(old, fresh) ? old : fresh;
}

/**
 * Rows of a page in page order, leaving out removed threads and threads the
 * batch answer lacks. A row equal to one in `previous` is that very object.
 */
export function buildRows(
  stubs: readonly GmailThreadStub[],
  metadata: ReadonlyMap<string, GmailThread>,
  rules: RowRules = {},
  previous: readonly ThreadSummary[] = EMPTY_ROWS,
): ThreadSummary[] {
  const isRemoved = rules.isRemoved ?? removedNothing;
  const applyLocal = rules.applyLocal ?? keepRow;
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
    rows.push(reuse(old?.get(row.id), applyLocal(row)));
  }
  return rows;
}

export interface Listing extends RowRules {
  /** The server's stubs for the whole range loaded, in the server's order. */
  stubs: readonly GmailThreadStub[];
  /** Rows built from metadata read for this listing, by id; a listed id without one keeps its row. */
  fresh: ReadonlyMap<string, ThreadSummary>;
  /** The server lists nothing after the last stub. */
  complete: boolean;
}

/**
 * The rows after a refresh of the range loaded. Rows follow the server's
 * order: new threads stand where it lists them, a thread that gained a
 * message moves to its new place. A listed thread whose metadata could not
 * be read keeps its row as it was. A row the listing lacks is dropped when
 * the server no longer lists it, that is when a later row of the range is
 * listed or the listing is complete; rows past the last listed one may only
 * have been pushed past the range's end, so they stay after it in their
 * order. Returns `current` itself when nothing changed.
 */
export function mergeListing(current: readonly ThreadSummary[], listing: Listing): readonly ThreadSummary[] {
  const isRemoved = listing.isRemoved ?? removedNothing;
  const applyLocal = listing.applyLocal ?? keepRow;
  if (listsCurrent(current, listing, isRemoved, applyLocal)) return current;
  const merged =
    newAbove(current, listing, isRemoved, applyLocal) ??
    mergeInStep(current, listing, isRemoved, applyLocal) ??
    mergeAll(current, listing, isRemoved, applyLocal);
  keepRestored(current, merged, listing.isRestored);
  const unchanged = merged.length === current.length && merged.every((row, index) => row === current[index]);
  return unchanged ? current : merged;
}

function mergeAll(
  current: readonly ThreadSummary[],
  listing: Listing,
  isRemoved: (id: string) => boolean,
  applyLocal: (row: ThreadSummary) => ThreadSummary,
): ThreadSummary[] {
  const currentById = new Map(current.map((row) => [row.id, row]));
  const merged: ThreadSummary[] = [];
  const listed = new Set<string>();
  for (const stub of listing.stubs) {
    if (listed.has(stub.id) || isRemoved(stub.id)) continue;
    const old = currentById.get(stub.id);
    const fresh = listing.fresh.get(stub.id);
    const row = fresh !== undefined ? reuse(old, applyLocal(fresh)) : old;
    if (row === undefined) continue;
    listed.add(stub.id);
    merged.push(row);
  }
  if (!listing.complete) {
    let lastListed = -1;
    current.forEach((row, index) => {
      if (listed.has(row.id)) lastListed = index;
    });
    for (const row of current.slice(lastListed + 1)) {
      if (!listed.has(row.id) && !isRemoved(row.id)) merged.push(row);
    }
  }
  return merged;
}

/**
 * What mergeAll gives, for a listing that moves, adds or drops a few of the
 * rows shown (a thread far down gains a message and moves to the top, one is
 * starred, read or archived elsewhere), with the rows matched to the stubs
 * in one walk over both instead of a map of every row; undefined when the
 * listing is out of step with the rows in more places than that walk follows.
 */
function mergeInStep(
  current: readonly ThreadSummary[],
  listing: Listing,
  isRemoved: (id: string) => boolean,
  applyLocal: (row: ThreadSummary) => ThreadSummary,
): ThreadSummary[] | undefined {
  const { stubs, fresh } = listing;
  const places = alignIds(current, stubs, rowId, stubId);
  if (places === undefined) return undefined;
  const merged: ThreadSummary[] = [];
  let lastListed = -1;
  for (let i = 0; i < stubs.length; i++) {
    const place = places[i]!;
    const id = stubs[i]!.id;
    if (place === REPEATED_PLACE || isRemoved(id)) continue;
    const old = place >= 0 ? current[place] : undefined;
    const row = fresh.get(id);
    const next = row !== undefined ? reuse(old, applyLocal(row)) : old;
    if (next === undefined) continue;
    if (place > lastListed) lastListed = place;
    merged.push(next);
  }
  if (!listing.complete) {
    for (let i = lastListed + 1; i < current.length; i++) if (!isRemoved(current[i]!.id)) merged.push(current[i]!);
  }
  return merged;
}

const rowId = (row: ThreadSummary) => row.id;
const stubId = (stub: GmailThreadStub) => stub.id;

/** How far down the listing newAbove looks for the first row shown. */
const NEW_ABOVE_LIMIT = 100;

/**
 * The merged rows (before restored ones are put back) when the listing names
 * threads not shown above the rows shown, which follow in their order (new
 * mail at the top), found in one walk; undefined for any other listing, which
 * the full merge takes.
 */
function newAbove(
  current: readonly ThreadSummary[],
  listing: Listing,
  isRemoved: (id: string) => boolean,
  applyLocal: (row: ThreadSummary) => ThreadSummary,
): ThreadSummary[] | undefined {
  const { stubs, fresh } = listing;
  if (current.length === 0) return undefined;
  let above = 0;
  while (above < stubs.length && above <= NEW_ABOVE_LIMIT && stubs[above]!.id !== current[0]!.id) above++;
  const shown = stubs.length - above;
  if (above === 0 || above > NEW_ABOVE_LIMIT || shown <= 0 || shown > current.length) return undefined;
  // Rows pushed past the range's end stay after it, unless the listing is complete.
  if (listing.complete && shown < current.length) return undefined;
  const added = new Set<string>();
  const merged: ThreadSummary[] = [];
  for (let i = 0; i < above; i++) {
    const id = stubs[i]!.id;
    if (added.has(id)) return undefined;
    added.add(id);
    const row = fresh.get(id);
    if (row !== undefined && !isRemoved(id)) merged.push(applyLocal(row));
  }
  for (let i = 0; i < current.length; i++) {
    const old = current[i]!;
    if (added.has(old.id) || (i < shown && stubs[above + i]!.id !== old.id)) return undefined;
    if (isRemoved(old.id)) continue;
    if (i >= shown) {
      merged.push(old);
      continue;
    }
    const row = fresh.get(old.id);
    merged.push(row !== undefined ? reuse(old, applyLocal(row)) : old);
  }
  return merged;
}

/**
 * True when the listing names the rows of `current` in their order, none of
 * them changed or removed here, and keeps any after its last stub: the merge
 * would give `current` itself. Found in one walk, without the maps a merge
 * builds, which at 10,000 rows cost a quiet refresh milliseconds.
 */
function listsCurrent(
  current: readonly ThreadSummary[],
  listing: Listing,
  isRemoved: (id: string) => boolean,
  applyLocal: (row: ThreadSummary) => ThreadSummary,
): boolean {
  const { stubs } = listing;
  if (stubs.length > current.length || (listing.complete && stubs.length < current.length)) return false;
  for (let i = 0; i < stubs.length; i++) {
    const old = current[i]!;
    const id = stubs[i]!.id;
    if (id !== old.id || isRemoved(id)) return false;
    const fresh = listing.fresh.get(id);
    if (fresh !== undefined && reuse(old, applyLocal(fresh)) !== old) return false;
  }
  for (let i = stubs.length; i < current.length; i++) if (isRemoved(current[i]!.id)) return false;
  return true;
}

/**
 * The first `count` rows of the service's own answer for a listing: each
 * listed thread's fresh row, else its row in `shown`; threads with neither
 * are left out. Looks up only as far into `shown` as those rows need.
 */
export function answeredRows(
  stubs: readonly GmailThreadStub[],
  fresh: ReadonlyMap<string, ThreadSummary>,
  shown: readonly ThreadSummary[],
  count: number,
): ThreadSummary[] {
  const found = new Map<string, ThreadSummary>();
  let scanned = 0;
  const shownRow = (id: string): ThreadSummary | undefined => {
    const known = found.get(id);
    if (known !== undefined) return known;
    while (scanned < shown.length) {
      const row = shown[scanned++]!;
      if (!found.has(row.id)) found.set(row.id, row);
      if (row.id === id) return row;
    }
    return undefined;
  };
  const rows: ThreadSummary[] = [];
  for (const stub of stubs) {
    if (rows.length >= count) break;
    const row = fresh.get(stub.id) ?? shownRow(stub.id);
    if (row !== undefined) rows.push(row);
  }
  return rows;
}

/** Puts back each restored row the listing lacks, after the row it followed in `current`. */
function keepRestored(current: readonly ThreadSummary[], merged: ThreadSummary[], isRestored?: (id: string) => boolean): void {
  // Nearly always none: no set of every merged row for them.
  if (!isRestored || !current.some((row) => isRestored(row.id))) return;
  const inMerged = new Set(merged.map((row) => row.id));
  current.forEach((row, index) => {
    if (inMerged.has(row.id) || !isRestored(row.id)) return;
    let before = index - 1;
    while (before >= 0 && !inMerged.has(current[before].id)) before--;
    const at = before < 0 ? 0 : merged.findIndex((other) => other.id === current[before].id) + 1;
    merged.splice(at, 0, row);
    inMerged.add(row.id);
  });
}
