// The Inbox's first screen of rows as the service last confirmed it, kept in
// the web view's storage so that a start can draw it at once and merge the
// fresh answer into it. Rows only (with their label ids): no bodies, no tokens.

import type { ThreadSummary } from "./threadRows";

export const FIRST_SCREEN_KEY = "inbox-first-screen";
/** The markup of the screen drawn from those rows (see boot/storedScreen), which goes with them. */
export const FIRST_SCREEN_MARKUP_KEY = "inbox-first-screen-markup";
const FORMAT = 2;

export type FirstScreenStorage = Pick<Storage, "getItem" | "setItem" | "removeItem">;

/** One row as stored: id, subject, sender name, sender address, snippet, date (ms), unread, starred, label ids. */
type StoredRow = [string, string, string, string, string, number, boolean, boolean, string[]];

function toStored(row: ThreadSummary): StoredRow {
  const labels = [...(row.labelIds ?? [])];
  return [row.id, row.subject, row.sender.name, row.sender.email, row.snippet, row.date.getTime(), row.unread, row.starred, labels];
}

function isStoredRow(value: unknown): value is StoredRow {
  if (!Array.isArray(value) || value.length !== 9) return false;
  const [id, subject, name, email, snippet, date, unread, starred, labels] = value as unknown[];
  return (
    typeof id === "string" &&
    id !== "" &&
    [subject, name, email, snippet].every((text) => typeof text === "string") &&
    typeof date === "number" &&
    Number.isFinite(date) &&
    typeof unread === "boolean" &&
    typeof starred === "boolean" &&
    Array.isArray(labels) &&
    labels.every((label) => typeof label === "string")
  );
}

function fromStored([id, subject, name, email, snippet, date, unread, starred, labelIds]: StoredRow): ThreadSummary {
  return { id, subject, sender: { name, email }, snippet, date: new Date(date), unread, starred, labelIds };
}

/** The stored text for these rows. */
export function firstScreenText(rows: readonly ThreadSummary[]): string {
  return JSON.stringify({ format: FORMAT, rows: rows.map(toStored) });
}

/** The rows in a stored text, or undefined when it is absent, of another format or damaged. */
export function parseFirstScreen(text: string | null): ThreadSummary[] | undefined {
  if (text === null) return undefined;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  const { format, rows } = (value ?? {}) as { format?: unknown; rows?: unknown };
  if (format !== FORMAT || !Array.isArray(rows) || rows.length === 0 || !rows.every(isStoredRow)) return undefined;
  const ids = new Set(rows.map((row) => row[0]));
  if (ids.size !== rows.length) return undefined;
  return rows.map(fromStored);
}

/** Reads, writes (only when the text changed) and clears the stored first screen. Storage failures lose only the cache. */
export function createFirstScreenCache(storage: FirstScreenStorage | null | undefined, size: number) {
  let written: string | null = null;
  return {
    read(): ThreadSummary[] | undefined {
      try {
        const text = storage?.getItem(FIRST_SCREEN_KEY) ?? null;
        written = text;
        return parseFirstScreen(text);
      } catch {
        return undefined;
      }
    },
    write(rows: readonly ThreadSummary[]): void {
      if (!storage) return;
      const text = firstScreenText(rows.slice(0, size));
      if (text === written) return;
      try {
        if (rows.length === 0) storage.removeItem(FIRST_SCREEN_KEY);
        else storage.setItem(FIRST_SCREEN_KEY, text);
        written = text;
      } catch {
        // A full or refused storage: the next start loads as if there were no cache.
      }
    },
  };
}

/** Forgets the stored first screen, its rows and its markup, as signing out must. */
export function clearFirstScreen(storage: FirstScreenStorage | null | undefined): void {
  for (const key of [FIRST_SCREEN_KEY, FIRST_SCREEN_MARKUP_KEY]) {
    try {
      storage?.removeItem(key);
    } catch {
      // Nothing more to do.
    }
  }
}
