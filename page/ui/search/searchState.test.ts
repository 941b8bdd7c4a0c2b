import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { runSearch, type SearchDeps, type SearchRow } from "./runSearch";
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

describe("runSearch", () => {
  type Msg = { id: string };
  const deps = (overrides: Partial<SearchDeps<Msg>> = {}): SearchDeps<Msg> => ({
    getAccessToken: async () => "token",
    createClient: () => ({
      searchThreads: async () => ({ threads: Array.from({ length: 20 }, (_, i) => ({ id: `t${i}`, snippet: `s${i}` })) }),
      getThreadMetadata: async (id) => ({ id, messages: [{ id: `${id}-first` }, { id: `${id}-last` }] }),
    }),
    getSubject: (message) => `subject of ${message.id}`,
    parseSender: (message) => ({ name: message.id, email: "a@b" }),
    getMessageDate: () => new Date(5),
    ...overrides,
  });

  it("keeps the first 15 threads in the service's order, built from each last message", async () => {
    const rows = await runSearch("q", deps());
    expect(rows).toHaveLength(15);
    expect(rows[0]).toEqual({ id: "t0", subject: "subject of t0-last", sender: { name: "t0-last", email: "a@b" }, snippet: "s0", date: new Date(5) });
    expect(rows[14]!.id).toBe("t14");
  });

  it.each([
    ["no token", { getAccessToken: async () => Promise.reject("Not authenticated") }],
    ["a failed search", { createClient: () => ({ searchThreads: async () => Promise.reject(new Error("Gmail API error: 500")), getThreadMetadata: async () => ({ id: "" }) }) }],
    ["one failing metadata read", {
      createClient: () => ({
        searchThreads: async () => ({ threads: Array.from({ length: 20 }, (_, i) => ({ id: `t${i}` })) }),
        getThreadMetadata: async (id: string) => (id === "t7" ? Promise.reject(new Error("x")) : { id, messages: [{ id }] }),
      }),
    }],
    ["no threads", { createClient: () => ({ searchThreads: async () => ({}), getThreadMetadata: async () => ({ id: "" }) }) }],
  ])("gives no rows on %s", async (_name, overrides) => {
    expect(await runSearch("q", deps(overrides as Partial<SearchDeps<Msg>>))).toEqual([]);
  });
});
