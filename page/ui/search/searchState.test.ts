import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SearchRow } from "../../data/search";
import { createSearchState } from "./searchState";

const row = (id: string): SearchRow => ({ id, subject: id, sender: { name: id, email: `${id}@x` }, snippet: "", date: new Date(0) });

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe("search overlay state", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("starts one search 300 ms after the last of three quick letters", async () => {
    const search = vi.fn(async (query: string) => [row(query)]);
    const state = createSearchState(search);
    state.setQuery("a");
    vi.advanceTimersByTime(200);
    state.setQuery("ab");
    vi.advanceTimersByTime(200);
    state.setQuery("abc");
    vi.advanceTimersByTime(299);
    expect(search).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(search).toHaveBeenCalledExactlyOnceWith("abc");
    expect(state.results.value.map((r) => r.id)).toEqual(["abc"]);
    expect(state.searching.value).toBe(false);
  });

  it("clears at once without a request for a blank query, and sends spaces untrimmed", async () => {
    const search = vi.fn(async () => [row("x")]);
    const state = createSearchState(search);
    state.setQuery(" hi ");
    await vi.advanceTimersByTimeAsync(300);
    expect(search).toHaveBeenCalledWith(" hi ");
    state.setQuery("   ");
    expect(state.results.value).toEqual([]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(search).toHaveBeenCalledTimes(1);
  });

  it("ignores the late answer of an older query and keeps the current searching mark", async () => {
    const first = deferred<SearchRow[]>();
    const second = deferred<SearchRow[]>();
    const search = vi.fn().mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const state = createSearchState(search);
    state.setQuery("old");
    await vi.advanceTimersByTimeAsync(300);
    state.setQuery("new");
    await vi.advanceTimersByTimeAsync(300);
    expect(state.searching.value).toBe(true);
    first.resolve([row("old")]);
    await vi.advanceTimersByTimeAsync(0);
    expect(state.results.value).toEqual([]);
    expect(state.searching.value).toBe(true);
    second.resolve([row("new")]);
    await vi.advanceTimersByTimeAsync(0);
    expect(state.results.value.map((r) => r.id)).toEqual(["new"]);
    expect(state.searching.value).toBe(false);
  });

  it("moves the highlight within the rows only", async () => {
    const state = createSearchState(async () => [row("a"), row("b")]);
    state.moveHighlight(1);
    expect(state.highlighted.value).toBe(0);
    state.setQuery("q");
    await vi.advanceTimersByTimeAsync(300);
    state.moveHighlight(-1);
    expect(state.highlighted.value).toBe(0);
    state.moveHighlight(1);
    state.moveHighlight(1);
    expect(state.highlighted.value).toBe(1);
  });
});
