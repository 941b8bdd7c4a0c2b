import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CommandName, EventName, Invoke, Listen } from "../bridge/commands";
import { GmailStub } from "../testing/gmailStub";
import { MemoryStorage } from "../testing/serviceDoubles";
import { FIRST_SCREEN_KEY, firstScreenText, parseFirstScreen } from "./firstScreenCache";
import { BATCH_RETRY_DELAY_MS, PREVIEW_CLOSED, createThreadListStore, type InboxObserver } from "./threadListStore";
import type { ThreadPreview } from "./threadPreview";
import { encodeBase64Url } from "./messages";

interface Harness {
  gmail: GmailStub;
  store: ReturnType<typeof createThreadListStore>;
  calls: { name: CommandName; args: unknown }[];
  onSignOut: ReturnType<typeof vi.fn>;
  emit: (event: EventName) => void;
  /** Handlers subscribed to `event`, or to any event when none is named. */
  subscribers: (event?: EventName) => number;
  win: EventTarget;
  doc: EventTarget & { visibilityState: string };
  failToken: (message: string | null) => void;
}

function ids(rows: readonly { id: string }[]): string[] {
  return rows.map((row) => row.id);
}

async function settle(): Promise<void> {
  await vi.advanceTimersByTimeAsync(0);
}

function inbox(count: number, prefix = "t"): { id: string }[] {
  return Array.from({ length: count }, (_, i) => ({ id: `${prefix}${i}` }));
}

async function start(
  gmail = new GmailStub().add(...inbox(3)),
  hostFailures: Partial<Record<CommandName, string>> = {},
  extra: { inboxObserver?: InboxObserver; storage?: MemoryStorage } = {},
): Promise<Harness> {
  const calls: Harness["calls"] = [];
  let tokenFailure: string | null = null;
  const handlers = new Map<string, Set<(event: unknown) => void>>();
  const invoke = (async (name: CommandName, args?: unknown) => {
    calls.push({ name, args });
    if (name === "get_access_token") {
      if (tokenFailure !== null) throw tokenFailure;
      return "token";
    }
    const failure = hostFailures[name];
    if (failure !== undefined) throw failure;
    return null;
  }) as Invoke;
  const listen = (async (event: string, handler: (event: unknown) => void) => {
    if (!handlers.has(event)) handlers.set(event, new Set());
    handlers.get(event)!.add(handler);
    return () => handlers.get(event)!.delete(handler);
  }) as Listen;
  const win = new EventTarget();
  const doc = Object.assign(new EventTarget(), { visibilityState: "visible" });
  const onSignOut = vi.fn();
  const store = createThreadListStore({
    invoke,
    listen,
    onSignOut,
    fetch: gmail.fetch,
    now: () => 1_700_000_000_000,
    gmailBase: "https://gmail.test",
    userinfoBase: "https://userinfo.test",
    window: win,
    document: doc,
    ...extra,
  });
  await settle();
  return {
    gmail,
    store,
    calls,
    onSignOut,
    win,
    doc,
    emit: (event) => handlers.get(event)?.forEach((handler) => handler({ event, payload: null, id: 1 })),
    subscribers: (event) =>
      event === undefined ? [...handlers.values()].reduce((n, set) => n + set.size, 0) : (handlers.get(event)?.size ?? 0),
    failToken: (message) => (tokenFailure = message),
  };
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("start-up", () => {
  it("loads the first page with one list and two batch requests of at most 50", async () => {
    const h = await start(new GmailStub().add(...inbox(70)));
    expect(h.gmail.lists).toHaveLength(1);
    expect(h.gmail.batches.map((r) => r.body?.match(/^GET /gm)?.length)).toEqual([50, 10]);
    expect(ids(h.store.threads.value)).toEqual(ids(inbox(60)));
    expect(h.store.loading.value).toBe(false);
    expect(h.store.hasMore.value).toBe(true);
    expect(h.store.error.value).toBeNull();
    expect(h.store.labels.value.map((l) => l.id)).toEqual(["INBOX", "STARRED"]);
    expect(h.store.profile.value?.email).toBe("me@example.com");
    h.store.dispose();
  });

  it("builds rows from the last message of each thread", async () => {
    const gmail = new GmailStub().add({
      id: "a",
      from: '"Ada L." <ada@example.com>',
      subject: "",
      snippet: "I&#39;ll be there &amp; on time",
      date: 1_700_000_123_000,
      labels: ["INBOX", "UNREAD", "STARRED"],
    });
    const h = await start(gmail);
    expect(h.store.threads.value[0]).toEqual({
      id: "a",
      subject: "(no subject)",
      sender: { name: "Ada L.", email: "ada@example.com" },
      snippet: "I'll be there & on time",
      date: new Date(1_700_000_123_000),
      unread: true,
      starred: true,
      labelIds: ["INBOX", "UNREAD", "STARRED"],
    });
    h.store.dispose();
  });

  it("starts the watcher with the profile's address and listens for mail-changed", async () => {
    const h = await start();
    expect(h.calls.filter((c) => c.name === "start_imap_idle")).toEqual([
      { name: "start_imap_idle", args: { email: "me@example.com" } },
    ]);
    expect(h.subscribers("mail-changed")).toBe(1);
    h.store.dispose();
  });

  it("writes a failed watcher start to the console and carries on", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const h = await start(undefined, { start_imap_idle: "bad address" });
    expect(log).toHaveBeenCalledWith("[imap-idle] failed to start:", "bad address");
    h.emit("mail-changed");
    await settle();
    expect(h.gmail.lists).toHaveLength(2);
    expect(h.onSignOut).not.toHaveBeenCalled();
    log.mockRestore();
    h.store.dispose();
  });

  it("never starts the watcher when the profile cannot be loaded, but still refreshes", async () => {
    const gmail = new GmailStub().add(...inbox(2));
    gmail.failures.set("/oauth2/v3/userinfo", 500);
    const h = await start(gmail);
    expect(h.store.profile.value).toBeNull();
    expect(h.calls.some((c) => c.name === "start_imap_idle")).toBe(false);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(h.gmail.lists).toHaveLength(2);
    h.store.dispose();
  });
});

describe("fetchThreads", () => {
  it("shows a cached label at once with loading false, then the fresh page", async () => {
    const gmail = new GmailStub().add(...inbox(2), { id: "s1", labels: ["STARRED"] });
    const h = await start(gmail);
    const inboxRows = h.store.threads.value;
    h.store.setActiveLabel("STARRED");
    await settle();
    expect(ids(h.store.threads.value)).toEqual(["s1"]);

    gmail.add({ id: "new", labels: ["INBOX"] });
    gmail.threads.unshift(gmail.threads.pop()!);
    const release = gmail.hold((r) => r.url.includes("labelIds=INBOX"));
    h.store.setActiveLabel("INBOX");
    expect(h.store.threads.value).toBe(inboxRows);
    expect(h.store.loading.value).toBe(false);
    release();
    await settle();
    expect(ids(h.store.threads.value)).toEqual(["new", "t0", "t1"]);
    // Rows that did not change are the very same objects as before.
    expect(h.store.threads.value[1]).toBe(inboxRows[0]);
    h.store.dispose();
  });

  it("shows only the last of two quick label switches", async () => {
    const gmail = new GmailStub().add(...inbox(1), { id: "s", labels: ["STARRED"] }, { id: "i", labels: ["IMPORTANT"] });
    const h = await start(gmail);
    const releaseStarred = gmail.hold((r) => r.url.includes("labelIds=STARRED"));
    h.store.setActiveLabel("STARRED");
    h.store.setActiveLabel("IMPORTANT");
    expect(h.store.loading.value).toBe(true);
    expect(h.store.threads.value).toEqual([]);
    await settle();
    expect(ids(h.store.threads.value)).toEqual(["i"]);
    releaseStarred();
    await settle();
    expect(ids(h.store.threads.value)).toEqual(["i"]);
    expect(h.store.activeLabel.value).toBe("IMPORTANT");
    expect(h.store.loading.value).toBe(false);
    h.store.dispose();
  });

  it("sets error only when nothing cached is on screen", async () => {
    const gmail = new GmailStub().add(...inbox(2));
    gmail.failures.set("labelIds=SPAM", 500);
    const h = await start(gmail);
    h.store.setActiveLabel("SPAM");
    await settle();
    expect(h.store.error.value).toBe("Gmail API error: 500 Failure");
    expect(h.store.loading.value).toBe(false);

    h.store.setActiveLabel("INBOX");
    await settle();
    gmail.failures.set("/batch/", 503);
    await h.store.fetchThreads();
    expect(h.store.error.value).toBeNull();
    expect(ids(h.store.threads.value)).toEqual(["t0", "t1"]);
    h.store.dispose();
  });

  it("shows the text of a token failure that signs out; any other token failure is offline, not an error", async () => {
    const h = await start(new GmailStub());
    h.failToken("Not authenticated");
    h.store.setActiveLabel("SPAM");
    await settle();
    expect(h.store.error.value).toBe("Not authenticated");
    expect(h.onSignOut).toHaveBeenCalledTimes(1);
    h.failToken("");
    h.store.setActiveLabel("TRASH");
    await settle();
    expect(h.store.error.value).toBeNull();
    expect(h.store.loading.value).toBe(true);
    expect(h.store.connection.value).toBe("offline");
    expect(h.onSignOut).toHaveBeenCalledTimes(1);
    h.store.dispose();
  });

  it("resets paging on an empty page, also after another label had further pages", async () => {
    const h = await start(new GmailStub().add(...inbox(61)));
    expect(h.store.hasMore.value).toBe(true);
    h.store.setActiveLabel("EMPTY");
    await settle();
    expect(h.store.threads.value).toEqual([]);
    expect(h.store.hasMore.value).toBe(false);
    await h.store.fetchMore();
    expect(h.gmail.lists.filter((r) => r.url.includes("pageToken"))).toHaveLength(0);
    h.store.dispose();
  });

  it("starts no fetch when the active label is set again", async () => {
    const h = await start();
    h.store.setActiveLabel("INBOX");
    await settle();
    expect(h.gmail.lists).toHaveLength(1);
    h.store.dispose();
  });
});

describe("quiet refresh", () => {
  it("leaves the very same array when nothing changed", async () => {
    const h = await start();
    const before = h.store.threads.value;
    await h.store.quietRefresh();
    expect(h.store.threads.value).toBe(before);
    expect(h.gmail.lists).toHaveLength(2);
    h.store.dispose();
  });

  it("updates a row newly read in place: unread, snippet and subject change", async () => {
    const gmail = new GmailStub().add({ id: "a", labels: ["INBOX", "UNREAD"] }, { id: "b" }, { id: "c" });
    const h = await start(gmail);
    const [, b, c] = h.store.threads.value;
    gmail.find("a").labels = ["INBOX"];
    gmail.find("a").snippet = "new snippet";
    gmail.find("a").subject = "changed subject";
    await h.store.quietRefresh();
    const rows = h.store.threads.value;
    expect(ids(rows)).toEqual(["a", "b", "c"]);
    expect(rows[0]).toMatchObject({ unread: false, snippet: "new snippet", subject: "changed subject" });
    expect(rows[1]).toBe(b);
    expect(rows[2]).toBe(c);
    h.store.dispose();
  });

  it("puts a new thread where the server lists it, at the top, and drops a vanished one", async () => {
    const gmail = new GmailStub().add(...inbox(3));
    const h = await start(gmail);
    gmail.threads.unshift({ ...gmail.threads[0], id: "fresh" });
    gmail.threads = gmail.threads.filter((t) => t.id !== "t1");
    await h.store.quietRefresh();
    expect(ids(h.store.threads.value)).toEqual(["fresh", "t0", "t2"]);
    h.store.dispose();
  });

  it("drops a call made while one is running", async () => {
    const h = await start();
    const release = h.gmail.hold((r) => r.url.includes("/threads?"));
    const first = h.store.quietRefresh();
    await settle();
    await h.store.quietRefresh();
    release();
    await first;
    expect(h.gmail.lists).toHaveLength(2);
    h.store.dispose();
  });

  it("refreshes every page loaded: a thread pushed from the first page to the second stays", async () => {
    const gmail = new GmailStub().add(...inbox(125));
    const h = await start(gmail);
    await h.store.fetchMore();
    expect(h.store.threads.value).toHaveLength(120);
    gmail.threads.unshift({ ...gmail.threads[0], id: "fresh" });
    // t59 moves to the second page and t119 past the range loaded.
    await h.store.quietRefresh();
    expect(h.gmail.lists.at(-1)?.url).toContain("maxResults=120");
    const rows = ids(h.store.threads.value);
    expect(rows).toHaveLength(121);
    expect(new Set(rows).size).toBe(rows.length);
    expect(rows.slice(0, 3)).toEqual(["fresh", "t0", "t1"]);
    expect(rows.indexOf("t59")).toBe(60);
    expect(rows.at(-1)).toBe("t119");
    await h.store.fetchMore();
    expect(h.gmail.lists.at(-1)?.url).toContain("pageToken=120");
    expect(ids(h.store.threads.value)).toEqual(["fresh", ...ids(inbox(125))]);
    h.store.dispose();
  });

  it("empties the list when the first page comes back empty", async () => {
    const gmail = new GmailStub().add(...inbox(2));
    const h = await start(gmail);
    gmail.threads = [];
    await h.store.quietRefresh();
    expect(h.store.threads.value).toEqual([]);
    h.store.dispose();
  });

  it("runs on mail-changed at once, every 15 seconds, on focus and when visible", async () => {
    const h = await start();
    h.emit("mail-changed");
    await settle();
    expect(h.gmail.lists).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(h.gmail.lists).toHaveLength(3);
    h.win.dispatchEvent(new Event("focus"));
    await settle();
    expect(h.gmail.lists).toHaveLength(4);
    h.doc.visibilityState = "hidden";
    h.doc.dispatchEvent(new Event("visibilitychange"));
    await settle();
    expect(h.gmail.lists).toHaveLength(4);
    h.doc.visibilityState = "visible";
    h.doc.dispatchEvent(new Event("visibilitychange"));
    h.win.dispatchEvent(new Event("focus"));
    await settle();
    expect(h.gmail.lists).toHaveLength(5);
    h.store.dispose();
  });

  // A refresh under way may have read the list before the change the server
  // now reports (likely on a slow link, where a refresh takes a while).
  it("runs once more after the refresh under way when mail-changed comes meanwhile", async () => {
    const gmail = new GmailStub().add(...inbox(2));
    const h = await start(gmail);
    const release = gmail.holdAnswer((r) => r.url.includes("/threads?"));
    const refresh = h.store.quietRefresh();
    await settle();
    gmail.add({ id: "new", date: 1_800_000_000_000 });
    gmail.threads.unshift(gmail.threads.pop()!);
    h.emit("mail-changed");
    h.emit("mail-changed");
    await settle();
    release();
    await refresh;
    await settle();
    expect(ids(h.store.threads.value)).toEqual(["new", "t0", "t1"]);
    // Two events during one refresh make one more refresh, not two.
    expect(h.gmail.lists).toHaveLength(3);
    h.store.dispose();
  });

  it("writes nothing for a label that is no longer active", async () => {
    const gmail = new GmailStub().add(...inbox(2), { id: "s", labels: ["STARRED"] });
    const h = await start(gmail);
    const release = gmail.hold((r) => r.url.includes("labelIds=INBOX"));
    const refresh = h.store.quietRefresh();
    await settle();
    gmail.add({ id: "late" });
    h.store.setActiveLabel("STARRED");
    await settle();
    release();
    await refresh;
    expect(ids(h.store.threads.value)).toEqual(["s"]);
    h.store.setActiveLabel("INBOX");
    expect(ids(h.store.threads.value)).toEqual(["t0", "t1"]);
    h.store.dispose();
  });

  it("fails silently and signs out when no token can be had", async () => {
    const h = await start();
    const before = h.store.threads.value;
    h.failToken("Not authenticated");
    await h.store.quietRefresh();
    expect(h.store.threads.value).toBe(before);
    expect(h.store.error.value).toBeNull();
    expect(h.onSignOut).toHaveBeenCalledTimes(1);
    h.store.dispose();
  });
});

describe("batch items refused for a passing reason", () => {
  it.each([429, 503])("asks once more for an item that answered %i, after a pause", async (status) => {
    const gmail = new GmailStub().add(...inbox(4));
    gmail.itemFailures.set("t2", [status]);
    const h = await start(gmail);
    expect(ids(h.store.threads.value)).toEqual([]);
    await vi.advanceTimersByTimeAsync(BATCH_RETRY_DELAY_MS);
    expect(ids(h.store.threads.value)).toEqual(["t0", "t1", "t2", "t3"]);
    expect(gmail.batches).toHaveLength(2);
    expect(gmail.batches[1].body).toContain("/threads/t2?");
    expect(gmail.batches[1].body?.match(/^GET /gm)).toHaveLength(1);
    h.store.dispose();
  });

  it("asks only once, and leaves out an item that fails for good", async () => {
    const gmail = new GmailStub().add(...inbox(3));
    gmail.itemFailures.set("t1", [429, 429]);
    gmail.itemFailures.set("t2", [404]);
    const h = await start(gmail);
    await vi.advanceTimersByTimeAsync(BATCH_RETRY_DELAY_MS);
    expect(ids(h.store.threads.value)).toEqual(["t0"]);
    expect(gmail.batches).toHaveLength(2);
    h.store.dispose();
  });
});

describe("fetchMore", () => {
  it("appends the next page once, even when asked twice", async () => {
    const h = await start(new GmailStub().add(...inbox(100)));
    const a = h.store.fetchMore();
    const b = h.store.fetchMore();
    expect(h.store.loadingMore.value).toBe(true);
    await Promise.all([a, b]);
    expect(ids(h.store.threads.value)).toEqual(ids(inbox(100)));
    expect(h.store.hasMore.value).toBe(false);
    expect(h.store.loadingMore.value).toBe(false);
    expect(h.gmail.lists.map((r) => r.url.replace(/^.*\?/, ""))).toEqual([
      "maxResults=60&labelIds=INBOX",
      "maxResults=60&labelIds=INBOX&pageToken=60",
    ]);
    h.store.dispose();
  });

  it("changes nothing when its answer arrives after a label switch", async () => {
    const gmail = new GmailStub().add(...inbox(100), { id: "s", labels: ["STARRED"] });
    const h = await start(gmail);
    const release = gmail.hold((r) => r.url.includes("pageToken="));
    const more = h.store.fetchMore();
    await settle();
    h.store.setActiveLabel("STARRED");
    await settle();
    release();
    await more;
    expect(ids(h.store.threads.value)).toEqual(["s"]);
    expect(h.store.hasMore.value).toBe(false);
    expect(h.store.loadingMore.value).toBe(false);
    h.store.setActiveLabel("INBOX");
    expect(h.store.threads.value).toHaveLength(60);
    h.store.dispose();
  });

  it("keeps the page token after a failure, so the same page is asked again", async () => {
    const gmail = new GmailStub().add(...inbox(70));
    const h = await start(gmail);
    gmail.failures.set("pageToken=60", 500);
    await h.store.fetchMore();
    expect(h.store.hasMore.value).toBe(true);
    gmail.failures.clear();
    await h.store.fetchMore();
    expect(h.store.threads.value).toHaveLength(70);
    expect(gmail.lists.filter((r) => r.url.includes("pageToken=60"))).toHaveLength(2);
    h.store.dispose();
  });
});

describe("triage", () => {
  it("gives one quiet refresh, one second after the trash, for an archive then a trash", async () => {
    const h = await start(new GmailStub().add(...inbox(4)));
    h.store.archiveThread("t0");
    expect(ids(h.store.threads.value)).toEqual(["t1", "t2", "t3"]);
    await vi.advanceTimersByTimeAsync(600);
    h.store.trashThread("t1");
    expect(ids(h.store.threads.value)).toEqual(["t2", "t3"]);
    await vi.advanceTimersByTimeAsync(999);
    expect(h.gmail.lists).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.gmail.lists).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(h.gmail.lists).toHaveLength(2);
    expect(h.gmail.requestsTo("/t0/modify")[0].body).toBe('{"removeLabelIds":["INBOX"]}');
    expect(h.gmail.requestsTo("/t1/trash")[0].hasBody).toBe(false);
    expect(ids(h.store.threads.value)).toEqual(["t2", "t3"]);
    h.store.dispose();
  });

  it.each([
    ["before the archive is confirmed", false],
    ["after the archive is confirmed", true],
  ])("never brings back an archived row from a refresh whose list was fetched %s", async (_, confirmFirst) => {
    const gmail = new GmailStub().add(...inbox(3));
    const h = await start(gmail);
    const releaseBatch = gmail.hold((r) => r.url.includes("/batch/"));
    const releaseArchive = gmail.hold((r) => r.url.includes("/modify"));
    const refresh = h.store.quietRefresh();
    await settle();
    h.store.archiveThread("t1");
    await settle();
    if (confirmFirst) {
      releaseArchive();
      await settle();
    }
    releaseBatch();
    await refresh;
    expect(ids(h.store.threads.value)).toEqual(["t0", "t2"]);
    releaseArchive();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(ids(h.store.threads.value)).toEqual(["t0", "t2"]);
    h.store.dispose();
  });

  it.each([
    ["before the star is confirmed", false],
    ["after the star is confirmed", true],
  ])("never undoes a star from a refresh whose list was fetched %s", async (_, confirmFirst) => {
    const gmail = new GmailStub().add(...inbox(2));
    const h = await start(gmail);
    const releaseBatch = gmail.hold((r) => r.url.includes("/batch/"));
    const releaseStar = gmail.hold((r) => r.url.includes("/modify"));
    const refresh = h.store.quietRefresh();
    await settle();
    h.store.toggleStar("t1");
    await settle();
    if (confirmFirst) {
      releaseStar();
      await settle();
    }
    releaseBatch();
    await refresh;
    expect(h.store.threads.value.map((r) => r.starred)).toEqual([false, true]);
    releaseStar();
    await settle();
    h.store.dispose();
  });

  it("puts a row back where it was when its archive request fails, and says so", async () => {
    const gmail = new GmailStub().add(...inbox(3));
    const h = await start(gmail);
    gmail.failures.set("/t1/modify", 500);
    h.store.archiveThread("t1");
    expect(ids(h.store.threads.value)).toEqual(["t0", "t2"]);
    await settle();
    expect(ids(h.store.threads.value)).toEqual(["t0", "t1", "t2"]);
    expect(h.store.notice.value).toBe("Couldn't archive — Gmail API error: 500 Failure");
    expect(h.store.error.value).toBeNull();
    h.store.dispose();
  });

  it("removes an archived thread from the thread cache", async () => {
    const h = await start();
    await h.store.getThread("t0");
    h.store.archiveThread("t0");
    expect(h.store.getCachedThread("t0")).toBeUndefined();
    h.store.dispose();
  });

  it("marks a row read at once and tells the server, also for an id not listed", async () => {
    const gmail = new GmailStub().add({ id: "a", labels: ["INBOX", "UNREAD"] }, { id: "x", labels: ["SPAM"] });
    const h = await start(gmail);
    h.store.markAsRead("a");
    expect(h.store.threads.value[0].unread).toBe(false);
    h.store.markAsRead("x");
    await settle();
    expect(gmail.requestsTo("/modify").map((r) => [r.url.split("/threads/")[1], r.body])).toEqual([
      ["a/modify", '{"removeLabelIds":["UNREAD"]}'],
      ["x/modify", '{"removeLabelIds":["UNREAD"]}'],
    ]);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(gmail.lists).toHaveLength(1);
    h.store.dispose();
  });

  it("flips a star and sends star or unstar; an unknown id sends nothing", async () => {
    const gmail = new GmailStub().add({ id: "a" }, { id: "b", labels: ["INBOX", "STARRED"] });
    const h = await start(gmail);
    h.store.toggleStar("a");
    h.store.toggleStar("b");
    h.store.toggleStar("nope");
    expect(h.store.threads.value.map((r) => r.starred)).toEqual([true, false]);
    await settle();
    expect(gmail.requestsTo("/modify").map((r) => r.body)).toEqual([
      '{"addLabelIds":["STARRED"]}',
      '{"removeLabelIds":["STARRED"]}',
    ]);
    expect(h.calls.filter((c) => c.name === "get_access_token")).toHaveLength(5);
    h.store.dispose();
  });
});

describe("threads", () => {
  it("answers a cached thread without a request, and fetches anew with force", async () => {
    const h = await start();
    const first = await h.store.getThread("t0");
    expect(await h.store.getThread("t0")).toBe(first);
    expect(h.gmail.requestsTo("/threads/t0?format=full")).toHaveLength(1);
    const forced = await h.store.getThread("t0", true);
    expect(forced).not.toBe(first);
    expect(h.store.getCachedThread("t0")).toBe(forced);
    h.store.dispose();
  });

  it("keeps a thread over a megabyte out of the cache, and never fetches it ahead again", async () => {
    const h = await start(new GmailStub().add({ id: "big", size: 10_000_000 }, { id: "small" }));
    expect((await h.store.getThread("big")).id).toBe("big");
    expect(h.store.getCachedThread("big")).toBeUndefined();
    await h.store.getThread("big");
    expect(h.gmail.requestsTo("/threads/big?format=full")).toHaveLength(2);
    h.store.prefetchThread("big");
    await settle();
    expect(h.gmail.requestsTo("/threads/big?format=full")).toHaveLength(2);
    await h.store.getThread("small");
    expect(h.store.getCachedThread("small")?.id).toBe("small");
    h.store.dispose();
  });

  describe("a large thread of one message", () => {
    const html = "<p>Harbour figures</p>\n".repeat(100);
    // A wish for the first 30 units of a body over 1,000, whose rest the test asks for.
    const wishFor = () => {
      const heard: string[] = [];
      let wantRest!: (wanted: boolean) => void;
      const rest = new Promise<boolean>((resolve) => (wantRest = resolve));
      let drawNow!: () => void;
      const drawn = new Promise<void>((resolve) => (drawNow = resolve));
      const wish = { exactChars: 30, longerThan: 1_000, rest, drawn, show: (preview: ThreadPreview) => void heard.push(preview.starts.get(preview.thread.messages?.[0]?.id ?? "")?.get("") ?? "") };
      return { wish, heard, wantRest, drawNow };
    };
    const fullReads = (h: Harness, id: string) => h.gmail.requestsTo(`/threads/${id}?format=full`).length;

    it("is read as far as its first screen, and whole once the rest is wanted", async () => {
      const h = await start(new GmailStub().add({ id: "big", size: 2_000_000, html }, { id: "small", size: 900, html }));
      const { wish, heard, wantRest } = wishFor();
      const whole = h.store.getThread("big", false, wish);
      await vi.waitFor(() => expect(heard).toEqual([html.slice(0, 30)]));
      await settle();
      expect(fullReads(h, "big")).toBe(1);
      expect(h.gmail.requestsTo("/threads/big?format=metadata")).toHaveLength(1);
      wantRest(true);
      expect((await whole).messages?.[0]?.payload?.body?.data).toBe(h.gmail.full(h.gmail.find("big")).messages?.[0]?.payload?.body?.data);
      expect(fullReads(h, "big")).toBe(2);
      // Not for a message the listing knew as no larger than the limit: read whole at once.
      const small = wishFor();
      expect((await h.store.getThread("small", false, small.wish)).id).toBe("small");
      expect(small.heard).toEqual([]);
      h.store.dispose();
    });

    it("is never read ahead: not when the listing's size is over the cache's limit, nor after its preview", async () => {
      const h = await start(new GmailStub().add({ id: "huge", size: 2_000_000, html }, { id: "big", size: 5_000, html }));
      h.store.prefetchThread("huge");
      await settle();
      expect(fullReads(h, "huge")).toBe(0);
      const { wish, heard, wantRest } = wishFor();
      void h.store.getThread("big", false, wish).catch(() => {});
      await vi.waitFor(() => expect(heard).toHaveLength(1));
      wantRest(false);
      h.store.prefetchThread("big");
      await settle();
      expect(fullReads(h, "big")).toBe(1);
      h.store.dispose();
    });

    it("is not read further when its reader closes first", async () => {
      const h = await start(new GmailStub().add({ id: "big", size: 2_000_000, html }));
      const { wish, heard, wantRest } = wishFor();
      const whole = h.store.getThread("big", false, wish);
      await vi.waitFor(() => expect(heard).toHaveLength(1));
      wantRest(false);
      await expect(whole).rejects.toThrow(PREVIEW_CLOSED);
      expect(fullReads(h, "big")).toBe(1);
      h.store.dispose();
    });

    it.each([
      ["listed", "listed"],
      ["found by a search", "searched"],
      ["not seen before its open", "unseen"],
    ])("with an attachment after its body, %s, shows its first screen, then its part tree, and is read whole only once wanted", async (_, how) => {
      const h = await start(how === "listed" ? new GmailStub().add({ id: "mixed", size: 2_000_000, html, attachment: "minutes.pdf" }) : new GmailStub());
      if (how !== "listed") h.gmail.add({ id: "mixed", size: 2_000_000, html, attachment: "minutes.pdf" });
      if (how === "searched") h.store.learnThread(h.gmail.metadata(h.gmail.find("mixed")));
      const seen: ThreadPreview[] = [];
      const { wish, wantRest, drawNow } = wishFor();
      const whole = h.store.getThread("mixed", false, { ...wish, show: (preview) => void seen.push(preview) });
      await vi.waitFor(() => expect(seen.length).toBe(1));
      await settle();
      const parts = (preview: ThreadPreview) => preview.thread.messages?.[0]?.payload?.parts?.map((part) => part.filename);
      const startsOf = (preview: ThreadPreview) => preview.starts.get("mixed-m")?.get("0");
      expect(startsOf(seen[0]!)).toBe(html.slice(0, 30));
      expect(fullReads(h, "mixed")).toBe(1);
      if (how === "unseen") {
        // One it knew nothing of is read to the end: its first screen comes with all of its parts.
        expect(parts(seen[0]!)).toEqual(["", "minutes.pdf"]);
      } else {
        // Known as one message, its first screen comes before the end; the parts after the body, once it is drawn.
        expect(parts(seen[0]!)).toEqual([""]);
        drawNow();
        await vi.waitFor(() => expect(seen.length).toBe(2));
        expect(parts(seen[1]!)).toEqual(["", "minutes.pdf"]);
        expect(startsOf(seen[1]!)).toBe(html.slice(0, 30));
        expect(fullReads(h, "mixed")).toBe(2);
      }
      // The answers told all the thread holds: no metadata is asked.
      expect(h.gmail.requestsTo("/threads/mixed?format=metadata")).toHaveLength(0);
      const reads = fullReads(h, "mixed");
      wantRest(true);
      expect((await whole).messages?.[0]?.payload?.parts?.[0]?.body?.data).toBe(encodeBase64Url(html));
      expect(fullReads(h, "mixed")).toBe(reads + 1);
      h.store.dispose();
    });

    it("followed by a short reply, shows its first screen with the reply read on its own, before the answer passes the large body", async () => {
      const h = await start(new GmailStub().add({ id: "long", size: 2_000_000, html, reply: "long-re" }));
      const seen: ThreadPreview[] = [];
      const { wish, drawNow, wantRest } = wishFor();
      void h.store.getThread("long", false, { ...wish, show: (preview) => void seen.push(preview) }).catch(() => {});
      await vi.waitFor(() => expect(seen).toHaveLength(1));
      await settle();
      const ids = (preview: ThreadPreview) => preview.thread.messages?.map((message) => message.id);
      expect(ids(seen[0]!)).toEqual(["long-m", "long-re"]);
      expect(seen[0]!.starts.get("long-m")?.get("")).toBe(html.slice(0, 30));
      expect(seen[0]!.thread.messages?.[1]?.payload?.body?.data).toBe(encodeBase64Url("Thanks!"));
      expect(h.gmail.requestsTo("/messages/long-re")).toHaveLength(1);
      expect(fullReads(h, "long")).toBe(1);
      // Once drawn, the answer is read again to its end for what it holds after the large body.
      drawNow();
      await vi.waitFor(() => expect(seen).toHaveLength(2));
      expect(ids(seen[1]!)).toEqual(["long-m", "long-re"]);
      expect(fullReads(h, "long")).toBe(2);
      wantRest(false);
      h.store.dispose();
    });

    it("with an attachment after its body, closed before it is drawn, reads nothing more", async () => {
      const h = await start(new GmailStub().add({ id: "mixed", size: 2_000_000, html, attachment: "minutes.pdf" }));
      const { wish, heard, wantRest, drawNow } = wishFor();
      const whole = h.store.getThread("mixed", false, wish);
      await vi.waitFor(() => expect(heard).toHaveLength(1));
      wantRest(false);
      drawNow();
      await expect(whole).rejects.toThrow(PREVIEW_CLOSED);
      await settle();
      expect(fullReads(h, "mixed")).toBe(1);
      h.store.dispose();
    });

    it("is read whole at once when a message came after the listing", async () => {
      const h = await start(new GmailStub().add({ id: "big", size: 2_000_000, html }));
      h.gmail.find("big").newerMessage = "big-reply";
      const { wish, heard } = wishFor();
      const whole = await h.store.getThread("big", false, wish);
      expect(heard).toEqual([html.slice(0, 30)]);
      expect(whole.messages?.map((message) => message.id)).toEqual(["big-m", "big-reply"]);
      expect(fullReads(h, "big")).toBe(2);
      h.store.dispose();
    });
  });

  it("sends one request for two prefetches of the same id", async () => {
    const h = await start();
    h.store.prefetchThread("t1");
    h.store.prefetchThread("t1");
    await settle();
    h.store.prefetchThread("t1");
    await settle();
    expect(h.gmail.requestsTo("/threads/t1?format=full")).toHaveLength(1);
    expect(h.store.getCachedThread("t1")?.id).toBe("t1");
    h.store.dispose();
  });

  it("signs out when a prefetch cannot get a token", async () => {
    const h = await start();
    h.failToken("Not authenticated");
    h.store.prefetchThread("t1");
    await settle();
    expect(h.onSignOut).toHaveBeenCalledTimes(1);
    expect(h.store.getCachedThread("t1")).toBeUndefined();
    h.failToken(null);
    h.store.prefetchThread("t1");
    await settle();
    expect(h.store.getCachedThread("t1")).toBeDefined();
    h.store.dispose();
  });

  it("passes a send failure to the caller unchanged", async () => {
    const gmail = new GmailStub().add(...inbox(1));
    gmail.failures.set("/messages/send", 400);
    const h = await start(gmail);
    await expect(h.store.sendMessage("a@x", "s", "b")).rejects.toThrowError(new Error("Gmail API error: 400 Failure"));
    h.failToken("Token refresh failed: boom");
    await expect(h.store.sendReply("t0", { to: "a@x", subject: "s", inReplyTo: "", references: "" }, "b")).rejects.toBe("Token refresh failed: boom");
    h.store.dispose();
  });
});

describe("unread counts", () => {
  function mailbox(): GmailStub {
    const gmail = new GmailStub().add(
      { id: "a", labels: ["INBOX", "UNREAD", "Label_1"] },
      { id: "b", labels: ["INBOX", "UNREAD", "CATEGORY_SOCIAL"] },
      { id: "c", labels: ["INBOX"] },
    );
    gmail.labels.push({ id: "Label_1", name: "Receipts", type: "user" });
    return gmail;
  }
  const count = (h: Harness, id: string) => h.store.unreadCounts.value.get(id);

  it("reads the Inbox, the categories and the user labels in one batch once the labels are known", async () => {
    const h = await start(mailbox());
    expect(h.gmail.labelBatches).toHaveLength(1);
    expect(h.gmail.labelBatches[0].body?.match(/^GET \S+/gm)).toEqual([
      "GET /gmail/v1/users/me/labels/INBOX",
      "GET /gmail/v1/users/me/labels/CATEGORY_SOCIAL",
      "GET /gmail/v1/users/me/labels/CATEGORY_UPDATES",
      "GET /gmail/v1/users/me/labels/CATEGORY_FORUMS",
      "GET /gmail/v1/users/me/labels/CATEGORY_PROMOTIONS",
      "GET /gmail/v1/users/me/labels/Label_1",
    ]);
    expect(Object.fromEntries(h.store.unreadCounts.value)).toMatchObject({ INBOX: 2, CATEGORY_SOCIAL: 1, Label_1: 1 });
    h.store.dispose();
  });

  it("reads them again with every quiet refresh, one batch request each time", async () => {
    const h = await start(mailbox());
    h.gmail.find("c").labels.push("UNREAD");
    await h.store.quietRefresh();
    await settle();
    expect(h.gmail.labelBatches).toHaveLength(2);
    expect(count(h, "INBOX")).toBe(3);
    h.store.dispose();
  });

  it.each([
    ["reading", (h: Harness) => h.store.markAsRead("a"), { INBOX: 1, Label_1: 0, CATEGORY_SOCIAL: 1 }],
    ["archiving", (h: Harness) => h.store.archiveThread("a"), { INBOX: 1, Label_1: 1, CATEGORY_SOCIAL: 1 }],
    ["trashing", (h: Harness) => h.store.trashThread("b"), { INBOX: 1, Label_1: 1, CATEGORY_SOCIAL: 0 }],
    ["reading a read thread", (h: Harness) => h.store.markAsRead("c"), { INBOX: 2, Label_1: 1, CATEGORY_SOCIAL: 1 }],
    ["marking unread", (h: Harness) => h.store.changeLabels(["c"], { add: ["UNREAD"], remove: [] }), { INBOX: 3, Label_1: 1, CATEGORY_SOCIAL: 1 }],
    ["marking a selection read", (h: Harness) => h.store.changeLabels(["a", "b"], { add: [], remove: ["UNREAD"] }), { INBOX: 0, Label_1: 0, CATEGORY_SOCIAL: 0 }],
    ["moving out of the Inbox", (h: Harness) => h.store.changeLabels(["a"], { add: ["SPAM"], remove: ["INBOX"] }), { INBOX: 1, CATEGORY_SOCIAL: 1 }],
  ])("changes at once on %s, before the server answers", async (_, act, expected) => {
    const h = await start(mailbox());
    const release = h.gmail.hold((r) => /\/(modify|trash)$/.test(r.url));
    act(h);
    expect(Object.fromEntries(h.store.unreadCounts.value)).toMatchObject(expected);
    release();
    await settle();
    // A refresh after the server applied the change agrees with it.
    await h.store.quietRefresh();
    await settle();
    expect(Object.fromEntries(h.store.unreadCounts.value)).toMatchObject(expected);
    h.store.dispose();
  });

  it("keeps a read over a refresh that read the counts before the server applied it", async () => {
    const h = await start(mailbox());
    const releaseCounts = h.gmail.hold((r) => r.url.includes("/batch/") && (r.body ?? "").includes("/labels/"));
    const refresh = h.store.quietRefresh();
    await settle();
    // The counts were asked for; the read happens and is confirmed meanwhile,
    // but the held answer still has the old count.
    const stale = h.gmail.labelWithCounts("INBOX");
    h.store.markAsRead("a");
    await settle();
    expect(stale?.threadsUnread).toBe(2);
    expect(count(h, "INBOX")).toBe(1);
    releaseCounts();
    await refresh;
    await settle();
    expect(count(h, "INBOX")).toBe(1);
    h.store.dispose();
  });

  it("goes back to the server's count when the read fails", async () => {
    const h = await start(mailbox());
    h.gmail.failures.set("/threads/a/modify", 500);
    h.store.markAsRead("a");
    expect(count(h, "INBOX")).toBe(1);
    await settle();
    expect(count(h, "INBOX")).toBe(2);
    h.store.dispose();
  });

  it("keeps the counts shown when reading them fails", async () => {
    const h = await start(mailbox());
    h.gmail.failures.set("/batch/", 503);
    await h.store.quietRefresh();
    await settle();
    expect(count(h, "INBOX")).toBe(2);
    h.store.dispose();
  });
});

describe("inbox observer", () => {
  function observer(wanted = true) {
    const seen: string[][] = [];
    const state = { wanted };
    const inboxObserver: InboxObserver = { wanted: () => state.wanted, inboxRows: (rows) => void seen.push(ids(rows)) };
    return { inboxObserver, seen, state };
  }

  it("is told the Inbox's first page at start and after every quiet refresh of it, not for further pages", async () => {
    const gmail = new GmailStub().add(...inbox(65));
    const o = observer();
    const h = await start(gmail, {}, { inboxObserver: o.inboxObserver });
    expect(o.seen).toHaveLength(1);
    expect(o.seen[0]).toHaveLength(60);
    await h.store.fetchMore();
    expect(o.seen).toHaveLength(1);
    gmail.threads.unshift({ ...gmail.threads[0]!, id: "new" });
    await h.store.quietRefresh();
    expect(o.seen).toHaveLength(2);
    expect(o.seen[1]![0]).toBe("new");
    h.store.dispose();
  });

  it("has the Inbox read behind another label only while it wants it, and the label's list stays", async () => {
    const gmail = new GmailStub().add(...inbox(2), { id: "s1", labels: ["STARRED"] });
    const o = observer(false);
    const h = await start(gmail, {}, { inboxObserver: o.inboxObserver });
    h.store.setActiveLabel("STARRED");
    await settle();
    const listsBefore = gmail.lists.length;
    await h.store.quietRefresh();
    await settle();
    expect(gmail.lists).toHaveLength(listsBefore + 1);
    expect(o.seen).toHaveLength(1);
    o.state.wanted = true;
    await h.store.quietRefresh();
    await settle();
    expect(gmail.lists.slice(-2).map((r) => new URL(r.url).searchParams.get("labelIds")).sort()).toEqual(["INBOX", "STARRED"]);
    expect(o.seen).toEqual([["t0", "t1"], ["t0", "t1"]]);
    expect(ids(h.store.threads.value)).toEqual(["s1"]);
    h.store.dispose();
  });
});

describe("teardown", () => {
  it("stops the watcher, the timers and the listeners", async () => {
    const h = await start();
    h.store.archiveThread("t0");
    h.store.dispose();
    expect(h.calls.filter((c) => c.name === "stop_imap_idle")).toHaveLength(1);
    expect(h.subscribers()).toBe(0);
    const before = h.gmail.lists.length;
    h.win.dispatchEvent(new Event("focus"));
    h.emit("mail-changed");
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.gmail.lists).toHaveLength(before);
  });

  it("ends a subscription that is set up only after the store went away", async () => {
    const gmail = new GmailStub().add(...inbox(1));
    const h = await start(gmail);
    h.store.dispose();
    expect(h.subscribers()).toBe(0);
    expect(h.calls.filter((c) => c.name === "stop_imap_idle")).toHaveLength(1);
  });
});

describe("the stored first screen of the Inbox", () => {
  const stored = (storage: MemoryStorage) => parseFirstScreen(storage.getItem(FIRST_SCREEN_KEY));

  async function seenBefore(gmail: GmailStub): Promise<MemoryStorage> {
    const storage = new MemoryStorage();
    const h = await start(gmail, {}, { storage });
    h.store.dispose();
    return storage;
  }

  it("draws the stored rows before any answer, then keeps the rows the answer did not change", async () => {
    const gmail = new GmailStub().add(...inbox(3));
    const storage = await seenBefore(gmail);
    gmail.threads[1].subject = "Changed since";
    const release = gmail.hold((r) => r.url.includes("/threads?"));
    const h = await start(gmail, {}, { storage });
    const cached = h.store.threads.value;
    expect(ids(cached)).toEqual(["t0", "t1", "t2"]);
    expect(h.store.loading.value).toBe(false);
    release();
    await settle();
    const fresh = h.store.threads.value;
    expect(fresh.map((row) => row.subject)).toEqual(["Subject t0", "Changed since", "Subject t2"]);
    expect(fresh[0]).toBe(cached[0]);
    expect(fresh[2]).toBe(cached[2]);
    expect(fresh[1]).not.toBe(cached[1]);
    expect(stored(storage)?.map((row) => row.subject)).toEqual(["Subject t0", "Changed since", "Subject t2"]);
    h.store.dispose();
  });

  it("stores only the first page of the Inbox as the service answered it", async () => {
    const gmail = new GmailStub().add(...inbox(70), { id: "s0", labels: ["STARRED"] });
    const storage = new MemoryStorage();
    const h = await start(gmail, {}, { storage });
    h.store.markAsRead("t0");
    await h.store.fetchMore();
    h.store.setActiveLabel("STARRED");
    await settle();
    const rows = stored(storage)!;
    expect(rows).toHaveLength(60);
    expect(ids(rows)).not.toContain("s0");
    h.store.dispose();
  });

  it("is written again only when the answer differs, and forgets an empty Inbox", async () => {
    const gmail = new GmailStub().add(...inbox(2));
    const storage = new MemoryStorage();
    const h = await start(gmail, {}, { storage });
    const writes = storage.writes;
    await h.store.quietRefresh();
    expect(storage.writes).toBe(writes);
    gmail.threads.splice(0);
    await h.store.quietRefresh();
    expect(storage.getItem(FIRST_SCREEN_KEY)).toBeNull();
    h.store.dispose();
  });

  it.each([
    ["damaged text", "{not json"],
    ["another format", JSON.stringify({ format: 99, rows: [] })],
    ["a row of the wrong shape", JSON.stringify({ format: 2, rows: [["t0", "s", "n", "e", "x", "yesterday", true, false, []]] })],
    ["the format before label ids", JSON.stringify({ format: 1, rows: [["t0", "s", "n", "e", "x", 0, true, false]] })],
    ["the same id twice", firstScreenText([1, 2].map(() => ({ id: "t0", subject: "s", sender: { name: "n", email: "e" }, snippet: "", date: new Date(0), unread: false, starred: false })))],
  ])("ignores %s and loads as without a cache", async (_, text) => {
    const storage = new MemoryStorage();
    storage.items.set(FIRST_SCREEN_KEY, text);
    const gmail = new GmailStub().add(...inbox(2));
    const release = gmail.hold((r) => r.url.includes("/threads?"));
    const h = await start(gmail, {}, { storage });
    expect(h.store.loading.value).toBe(true);
    expect(h.store.threads.value).toEqual([]);
    release();
    await settle();
    expect(ids(h.store.threads.value)).toEqual(["t0", "t1"]);
    h.store.dispose();
  });

  it("writes nothing once the store is disposed", async () => {
    const gmail = new GmailStub().add(...inbox(2));
    const storage = new MemoryStorage();
    const release = gmail.hold((r) => r.url.includes("/threads?"));
    const h = await start(gmail, {}, { storage });
    h.store.dispose();
    release();
    await settle();
    expect(storage.getItem(FIRST_SCREEN_KEY)).toBeNull();
  });
});
