// The overlay's state machine: a 300 ms pause after the last change, and a
// generation number so that an older search never overwrites the rows or the
// searching mark of the current query.
import { signal, type Signal } from "@preact/signals";
import { failureText } from "../../data/mailAccess";
import type { SearchRow } from "../../data/search";

export const SEARCH_PAUSE_MS = 300;

export interface SearchState {
  query: Signal<string>;
  results: Signal<SearchRow[]>;
  highlighted: Signal<number>;
  searching: Signal<boolean>;
  /** "Couldn't search — ..." when the last search failed, else null. */
  failure: Signal<string | null>;
  setQuery: (query: string) => void;
  moveHighlight: (step: 1 | -1) => void;
  highlightedRow: () => SearchRow | undefined;
  dispose: () => void;
}

export interface Timers {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

const browserTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export function createSearchState(search: (query: string) => Promise<SearchRow[]>, timers: Timers = browserTimers): SearchState {
  const query = signal("");
  const results = signal<SearchRow[]>([]);
  const highlighted = signal(0);
  const searching = signal(false);
  const failure = signal<string | null>(null);
  let pending: unknown = undefined;
  let generation = 0;
  let disposed = false;

  const cancelPending = () => {
    if (pending !== undefined) timers.clearTimeout(pending);
    pending = undefined;
  };

  const start = async (text: string) => {
    const mine = ++generation;
    if (text.trim() === "") {
      results.value = [];
      searching.value = false;
      return;
    }
    searching.value = true;
    let rows: SearchRow[] = [];
    let failed: string | null = null;
    try {
      rows = await search(text);
    } catch (reason) {
      failed = `Couldn't search — ${failureText(reason) || "check your connection"}`;
    }
    if (disposed || mine !== generation) return;
    results.value = rows;
    failure.value = failed;
    highlighted.value = 0;
    searching.value = false;
  };

  return {
    query,
    results,
    highlighted,
    searching,
    failure,
    setQuery(text) {
      query.value = text;
      cancelPending();
      // Any change retires the search under way: its rows belong to an older query.
      generation++;
      searching.value = false;
      failure.value = null;
      if (text.trim() === "") {
        results.value = [];
        return;
      }
      pending = timers.setTimeout(() => {
        pending = undefined;
        void start(query.value);
      }, SEARCH_PAUSE_MS);
    },
    moveHighlight(step) {
      const last = results.value.length - 1;
      highlighted.value = Math.max(0, Math.min(last, highlighted.value + step));
    },
    highlightedRow: () => results.value[highlighted.value],
    dispose() {
      disposed = true;
      cancelPending();
    },
  };
}
