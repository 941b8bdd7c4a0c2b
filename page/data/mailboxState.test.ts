// The store's paths where a mail client must be trustworthy: sign-in kept
// while offline, a rejected token, archive in every view, the merge of every
// page loaded, local changes against reloads, failures that say so, and the
// reader's cache. Each case states the sound behaviour.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CommandName, EventName, Invoke, Listen } from "../bridge/commands";
import { GmailStub, type RecordedRequest } from "../testing/gmailStub";
import { RETRY_FIRST_MS } from "./mailAccess";
import { BATCH_RETRY_DELAY_MS, createThreadListStore, NOTICE_MS, QUIET_REFRESH_INTERVAL_MS } from "./threadListStore";

type Answer = string | { fail: string };

interface World {
  gmail: GmailStub;
  store: ReturnType<typeof createThreadListStore>;
  calls: CommandName[];
  /** Arguments of each call, in order. */
  args: unknown[];
  onSignOut: ReturnType<typeof vi.fn>;
  onSessionExpired: ReturnType<typeof vi.fn>;
  emit: (event: EventName, payload: unknown) => void;
  win: EventTarget;
  /** The answers of get_access_token, then refresh_access_token, from now on (the last one repeats). */
  tokens: Answer[];
  forced: Answer[];
  /** Runs when the host is asked for a forced refresh, before it answers. */
  onForcedRefresh?: () => void;
}

const ids = (rows: readonly { id: string }[]) => rows.map((row) => row.id);
const settle = () => vi.advanceTimersByTimeAsync(0);
const inbox = (count: number, prefix = "t") => Array.from({ length: count }, (_, i) => ({ id: `${prefix}${i}` }));
const modifies = (gmail: GmailStub) =>
  gmail.fetch.requests.filter((r) => /\/(modify|trash)$/.test(r.url)).map((r) => `${r.url.split("/threads/")[1]} ${r.body ?? ""}`.trim());

async function open(gmail = new GmailStub().add(...inbox(3))): Promise<World> {
  const calls: CommandName[] = [];
  const args: unknown[] = [];
  const handlers = new Map<string, Set<(event: unknown) => void>>();
  const world: Pick<World, "tokens" | "forced" | "onForcedRefresh"> = { tokens: ["token"], forced: ["fresh-token"] };
  const take = (list: Answer[]) => (list.length > 1 ? list.shift()! : list[0]);
  const invoke = (async (name: CommandName, given?: unknown) => {
    calls.push(name);
    args.push(given);
    if (name === "refresh_access_token") world.onForcedRefresh?.();
    if (name === "get_access_token" || name === "refresh_access_token") {
      const answer = take(name === "get_access_token" ? world.tokens : world.forced);
      if (typeof answer !== "string") throw answer.fail;
      return answer;
    }
    return null;
  }) as Invoke;
  const listen = (async (event: string, handler: (event: unknown) => void) => {
    if (!handlers.has(event)) handlers.set(event, new Set());
    handlers.get(event)!.add(handler);
    return () => handlers.get(event)!.delete(handler);
  }) as Listen;
  const win = new EventTarget();
  const onSignOut = vi.fn();
  const onSessionExpired = vi.fn();
  const store = createThreadListStore({
    invoke,
    listen,
    onSignOut,
    onSessionExpired,
    fetch: gmail.fetch,
    now: () => 1_700_000_000_000,
    gmailBase: "https://gmail.test",
    userinfoBase: "https://userinfo.test",
    window: win,
    document: Object.assign(new EventTarget(), { visibilityState: "visible" }),
  });
  await settle();
  return Object.assign(world, {
    gmail,
    store,
    calls,
    args,
    onSignOut,
    onSessionExpired,
    win,
    emit: (event: EventName, payload: unknown) => handlers.get(event)?.forEach((handler) => handler({ event, payload, id: 1 })),
  });
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("a token failure signs out only when the account is gone", () => {
  it.each([
    ["Not authenticated", true],
    ["No refresh token available", true],
    ['Token refresh failed: {"error":"invalid_grant","error_description":"Token has been expired or revoked."}', true],
    ["Refresh request failed: Could not resolve host: oauth2.googleapis.com", false],
    ['Token refresh failed: {"error":"internal_failure"}', false],
    ["Failed to parse refresh response: unexpected end of input", false],
  ])("%s: signs out %s", async (failure, signsOut) => {
    const w = await open();
    const rows = w.store.threads.value;
    w.tokens = [{ fail: failure }];
    await w.store.quietRefresh();
    expect(w.onSignOut).toHaveBeenCalledTimes(signsOut ? 1 : 0);
    expect(w.store.connection.value).toBe(signsOut ? "online" : "offline");
    expect(w.store.threads.value).toBe(rows);
    expect(w.store.error.value).toBeNull();
    w.store.dispose();
  });
});

describe("offline", () => {
  async function goOffline() {
    const w = await open(new GmailStub().add(...inbox(2)));
    w.tokens = [{ fail: "Refresh request failed: Could not resolve host" }];
    await w.store.quietRefresh();
    expect(w.store.connection.value).toBe("offline");
    w.gmail.add({ id: "n", date: 1_800_000_000_000 });
    w.gmail.threads.unshift(w.gmail.threads.pop()!);
    w.tokens = ["token"];
    return w;
  }

  it("retries by itself after the back-off and fills in what came meanwhile", async () => {
    const w = await goOffline();
    await vi.advanceTimersByTimeAsync(RETRY_FIRST_MS - 1);
    expect(ids(w.store.threads.value)).toEqual(["t0", "t1"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(ids(w.store.threads.value)).toEqual(["n", "t0", "t1"]);
    expect(w.store.connection.value).toBe("online");
    w.store.dispose();
  });

  it("waits twice as long after each failed retry", async () => {
    const w = await goOffline();
    w.tokens = [{ fail: "Refresh request failed: timeout" }];
    const tries = () => w.calls.filter((name) => name === "get_access_token").length;
    const before = tries();
    await vi.advanceTimersByTimeAsync(RETRY_FIRST_MS);
    expect(tries()).toBe(before + 1);
    await vi.advanceTimersByTimeAsync(RETRY_FIRST_MS * 2 - 1);
    expect(tries()).toBe(before + 1);
    await vi.advanceTimersByTimeAsync(1);
    expect(tries()).toBe(before + 2);
    w.store.dispose();
  });

  it.each([
    ["the window regains focus", (w: World) => w.win.dispatchEvent(new Event("focus"))],
    ["the host says the network came back", (w: World) => w.emit("network-changed", true)],
  ])("retries at once when %s", async (_name, trigger) => {
    const w = await goOffline();
    trigger(w);
    await settle();
    expect(ids(w.store.threads.value)).toEqual(["n", "t0", "t1"]);
    expect(w.store.connection.value).toBe("online");
    w.store.dispose();
  });

  // The back-off grows to a minute while the refresh every 15 s stays: after a
  // long spell offline, that refresh brings the rows before the next retry.
  it("a start offline shows the rows once the network is back, whichever refresh brings them", async () => {
    const gmail = new GmailStub().add(...inbox(2));
    gmail.offline = true;
    const w = await open(gmail);
    expect(w.store.loading.value).toBe(true);
    expect(w.store.connection.value).toBe("offline");
    // 2 + 4 + 8 + 16 + 32 s of failed retries: the next one comes a minute later.
    await vi.advanceTimersByTimeAsync(62_000);
    w.gmail.offline = false;
    await vi.advanceTimersByTimeAsync(QUIET_REFRESH_INTERVAL_MS);
    expect(ids(w.store.threads.value)).toEqual(["t0", "t1"]);
    expect(w.store.connection.value).toBe("online");
    expect(w.store.loading.value).toBe(false);
    w.store.dispose();
  });

  // One request lost while the others of the same moment answer: the others'
  // answers say the network is there, and what was lost is still asked again.
  it.each([
    ["the first page", "/threads?", (w: World) => expect(ids(w.store.threads.value)).toEqual(["t0", "t1"])],
    ["the labels", "/labels", (w: World) => expect(w.store.labels.value.map((label) => label.id)).toContain("INBOX")],
    ["the profile", "/userinfo", (w: World) => expect(w.store.profile.value?.email).toBe("me@example.com")],
  ])("%s lost at start while the rest answers is asked for again after the back-off", async (_name, fragment, check) => {
    const gmail = new GmailStub().add(...inbox(2));
    gmail.dropNext.add(fragment);
    const w = await open(gmail);
    expect(w.store.connection.value).toBe("online");
    await vi.advanceTimersByTimeAsync(RETRY_FIRST_MS);
    check(w);
    expect(w.store.loading.value).toBe(false);
    w.store.dispose();
  });

  it("keeps the rows and signs nobody out when Gmail cannot be reached", async () => {
    const w = await open();
    const rows = w.store.threads.value;
    w.gmail.offline = true;
    await w.store.fetchThreads();
    expect(w.store.threads.value).toBe(rows);
    expect(w.store.error.value).toBeNull();
    expect(w.store.connection.value).toBe("offline");
    expect(w.onSignOut).not.toHaveBeenCalled();
    w.store.dispose();
  });
});

describe("a rejected access token", () => {
  it("is refreshed by force once and the request tried again", async () => {
    const w = await open();
    w.gmail.failures.set("/threads?", 401);
    // The token was rotated: the fresh one works.
    w.onForcedRefresh = () => w.gmail.failures.delete("/threads?");
    const calls = w.calls.length;
    await w.store.quietRefresh();
    const forcedAt = w.calls.indexOf("refresh_access_token", calls);
    expect(w.calls.slice(calls).filter((name) => name === "refresh_access_token")).toHaveLength(1);
    expect(w.args[forcedAt]).toEqual({ rejectedToken: "token" });
    expect(w.onSessionExpired).not.toHaveBeenCalled();
    const retried = w.gmail.lists.at(-1) as RecordedRequest;
    expect(retried.headers.authorization).toBe("Bearer fresh-token");
    w.store.dispose();
  });

  it.each([
    ["Gmail rejects the fresh token too", ["fresh-token"] as Answer[]],
    ["the forced refresh finds the grant revoked", [{ fail: 'Token refresh failed: {"error":"invalid_grant"}' }] as Answer[]],
  ])("ends the session when %s", async (_name, forced) => {
    const w = await open();
    w.forced = forced;
    w.gmail.failures.set("/threads?", 401);
    await w.store.quietRefresh();
    expect(w.onSessionExpired).toHaveBeenCalledTimes(1);
    expect(w.onSignOut).not.toHaveBeenCalled();
    w.store.dispose();
  });

  it("ends the session when the watcher reports the grant revoked", async () => {
    const w = await open();
    w.emit("session-expired", null);
    expect(w.onSessionExpired).toHaveBeenCalledTimes(1);
    w.store.dispose();
  });

  it("asks for one forced refresh for requests rejected at the same time", async () => {
    const w = await open();
    w.gmail.failures.set("/modify", 401);
    w.store.toggleStar("t0");
    w.store.toggleStar("t1");
    await settle();
    expect(w.calls.filter((name) => name === "refresh_access_token")).toHaveLength(1);
    w.store.dispose();
  });
});

describe("archive and trash follow the view", () => {
  // The labels of a thread the view lists: in the Inbox too, except in Spam and Trash.
  const labelsIn = (view: string) =>
    view === "SPAM" || view === "TRASH" ? [view] : view === "ALL_MAIL" ? ["INBOX"] : view === "INBOX" ? ["INBOX"] : ["INBOX", view];
  // view, key, the request sent, what the row does
  const table: [string, "e" | "#", string | null, "leaves" | "stays archived" | "unchanged"][] = [
    ["INBOX", "e", 'a/modify {"removeLabelIds":["INBOX"]}', "leaves"],
    ["Label_1", "e", 'a/modify {"removeLabelIds":["INBOX","Label_1"]}', "leaves"],
    ["STARRED", "e", 'a/modify {"removeLabelIds":["INBOX"]}', "stays archived"],
    ["SENT", "e", 'a/modify {"removeLabelIds":["INBOX"]}', "stays archived"],
    ["DRAFT", "e", 'a/modify {"removeLabelIds":["INBOX"]}', "stays archived"],
    ["ALL_MAIL", "e", 'a/modify {"removeLabelIds":["INBOX"]}', "stays archived"],
    ["CATEGORY_SOCIAL", "e", 'a/modify {"removeLabelIds":["INBOX"]}', "stays archived"],
    ["SPAM", "e", null, "unchanged"],
    ["TRASH", "e", null, "unchanged"],
    ["INBOX", "#", "a/trash", "leaves"],
    ["Label_1", "#", "a/trash", "leaves"],
    ["STARRED", "#", "a/trash", "leaves"],
    ["ALL_MAIL", "#", "a/trash", "leaves"],
    ["SPAM", "#", "a/trash", "leaves"],
    ["TRASH", "#", null, "unchanged"],
  ];

  it.each(table)("%s, %s: sends %s and the row %s", async (view, key, request, outcome) => {
    const gmail = new GmailStub().add({ id: "a", labels: labelsIn(view) }, { id: "b", labels: labelsIn(view) });
    gmail.labels.push({ id: "Label_1", name: "Work", type: "user" });
    const w = await open(gmail);
    w.store.setActiveLabel(view);
    await settle();
    const before = w.gmail.fetch.requests.length;
    if (key === "e") w.store.archiveThread("a");
    else w.store.trashThread("a");
    const shown = w.store.threads.value;
    if (outcome === "leaves") expect(ids(shown)).toEqual(["b"]);
    else expect(ids(shown)).toEqual(["a", "b"]);
    expect(shown[0].archived).toBe(outcome === "stays archived" ? true : undefined);
    await settle();
    const sent = w.gmail.fetch.requests.slice(before).filter((r) => /\/(modify|trash)$/.test(r.url));
    expect(sent.map((r) => `${r.url.split("/threads/")[1]} ${r.body ?? ""}`.trim())).toEqual(request ? [request] : []);
    // The refresh a second later agrees with what the screen showed.
    await vi.advanceTimersByTimeAsync(1_000);
    expect(ids(w.store.threads.value)).toEqual(outcome === "leaves" ? ["b"] : ["a", "b"]);
    expect(w.store.threads.value[0].archived).toBe(outcome === "stays archived" ? true : undefined);
    w.store.dispose();
  });
});

describe("the merge of every page loaded", () => {
  it("moves a thread with a new reply to the top with its new date and sender", async () => {
    const gmail = new GmailStub().add(...inbox(3).map((t, i) => ({ ...t, date: 1_700_000_000_000 - i })));
    const w = await open(gmail);
    const t2 = gmail.find("t2");
    Object.assign(t2, { from: "Ann <ann@x>", date: 1_800_000_000_000, snippet: "the reply" });
    gmail.threads = [t2, ...gmail.threads.filter((t) => t !== t2)];
    await w.store.quietRefresh();
    expect(ids(w.store.threads.value)).toEqual(["t2", "t0", "t1"]);
    expect(w.store.threads.value[0]).toMatchObject({ sender: { name: "Ann" }, date: new Date(1_800_000_000_000), snippet: "the reply" });
    w.store.dispose();
  });

  it("keeps a row whose metadata fails twice, with its previous content, in the server's order", async () => {
    const gmail = new GmailStub().add(...inbox(3));
    const w = await open(gmail);
    const t1 = w.store.threads.value[1];
    gmail.find("t1").subject = "changed";
    gmail.itemFailures.set("t1", [429, 503]);
    const refresh = w.store.quietRefresh();
    await vi.advanceTimersByTimeAsync(BATCH_RETRY_DELAY_MS);
    await refresh;
    expect(ids(w.store.threads.value)).toEqual(["t0", "t1", "t2"]);
    expect(w.store.threads.value[1]).toBe(t1);
    w.store.dispose();
  });

  it("reads only the threads whose history changed", async () => {
    const gmail = new GmailStub().add(...inbox(60).map((t) => ({ ...t, historyId: "1" })));
    const w = await open(gmail);
    gmail.find("t7").historyId = "2";
    gmail.find("t7").labels = ["INBOX", "UNREAD"];
    const before = gmail.batches.length;
    await w.store.quietRefresh();
    const batches = gmail.batches.slice(before);
    expect(batches.map((r) => r.body?.match(/threads\/(\w+)\?/g))).toEqual([["threads/t7?"]]);
    expect(w.store.threads.value[7].unread).toBe(true);
    w.store.dispose();
  });

  it("never leaves the list empty for a batch answer it cannot read", async () => {
    const gmail = new GmailStub().add(...inbox(3));
    const w = await open(gmail);
    const rows = w.store.threads.value;
    // A 200 answer whose body holds no part at all.
    gmail.failures.set("/batch/", 200);
    await w.store.quietRefresh();
    expect(w.store.threads.value).toBe(rows);
    w.store.dispose();
  });
});

describe("local changes against reloads", () => {
  it("keeps an unconfirmed star through a first-page reload (label switch and back)", async () => {
    const gmail = new GmailStub().add(...inbox(2), { id: "s", labels: ["STARRED"] });
    const w = await open(gmail);
    const release = gmail.hold((r) => r.url.endsWith("/t0/modify"));
    w.store.toggleStar("t0");
    w.store.setActiveLabel("STARRED");
    await settle();
    w.store.setActiveLabel("INBOX");
    await settle();
    expect(w.store.threads.value[0].starred).toBe(true);
    release();
    await settle();
    await w.store.fetchThreads();
    expect(w.store.threads.value[0].starred).toBe(true);
    w.store.dispose();
  });

  it("sends two quick star presses one after the other; the last wins on screen and on the server", async () => {
    const gmail = new GmailStub().add(...inbox(2));
    const w = await open(gmail);
    const release = gmail.hold((r) => r.url.endsWith("/t0/modify"));
    w.store.toggleStar("t0");
    w.store.toggleStar("t0");
    await settle();
    expect(modifies(gmail)).toEqual(['t0/modify {"addLabelIds":["STARRED"]}']);
    expect(w.store.threads.value[0].starred).toBe(false);
    release();
    await settle();
    expect(modifies(gmail)).toEqual(['t0/modify {"addLabelIds":["STARRED"]}', 't0/modify {"removeLabelIds":["STARRED"]}']);
    expect(gmail.find("t0").labels).not.toContain("STARRED");
    await w.store.quietRefresh();
    expect(w.store.threads.value[0].starred).toBe(false);
    w.store.dispose();
  });

  it("shows the server's star again, and says so, when starring fails", async () => {
    const gmail = new GmailStub().add(...inbox(2));
    const w = await open(gmail);
    gmail.offline = true;
    w.store.toggleStar("t0");
    expect(w.store.threads.value[0].starred).toBe(true);
    await settle();
    expect(w.store.threads.value[0].starred).toBe(false);
    expect(w.store.notice.value).toBe("Couldn't star — check your connection");
    await vi.advanceTimersByTimeAsync(NOTICE_MS);
    expect(w.store.notice.value).toBeNull();
    w.store.dispose();
  });
});

describe("failures say so", () => {
  it("puts a thread whose trash failed back in every list it left, and keeps it hidden nowhere", async () => {
    const gmail = new GmailStub().add({ id: "a", labels: ["INBOX", "STARRED"] }, { id: "b", labels: ["INBOX", "STARRED"] });
    const w = await open(gmail);
    w.store.setActiveLabel("STARRED");
    await settle();
    w.store.setActiveLabel("INBOX");
    await settle();
    gmail.offline = true;
    w.store.trashThread("a");
    expect(ids(w.store.threads.value)).toEqual(["b"]);
    await settle();
    expect(ids(w.store.threads.value)).toEqual(["a", "b"]);
    expect(w.store.notice.value).toBe("Couldn't move to Trash — check your connection");
    gmail.offline = false;
    w.store.setActiveLabel("STARRED");
    expect(ids(w.store.threads.value)).toEqual(["a", "b"]);
    w.store.setActiveLabel("ALL_MAIL");
    await settle();
    expect(ids(w.store.threads.value)).toEqual(["a", "b"]);
    w.store.dispose();
  });

  it("takes a trashed thread out of every other label's cached list", async () => {
    const gmail = new GmailStub().add({ id: "a", labels: ["INBOX", "STARRED"] }, { id: "b", labels: ["INBOX", "STARRED"] });
    const w = await open(gmail);
    w.store.setActiveLabel("STARRED");
    await settle();
    w.store.setActiveLabel("INBOX");
    await settle();
    w.store.trashThread("a");
    const release = gmail.hold((r) => r.url.includes("labelIds=STARRED"));
    w.store.setActiveLabel("STARRED");
    expect(ids(w.store.threads.value)).toEqual(["b"]);
    release();
    w.store.dispose();
  });

  it("clears a first-load error once a later refresh fills the list", async () => {
    const gmail = new GmailStub().add(...inbox(2));
    gmail.failures.set("/threads?", 500);
    const w = await open(gmail);
    expect(w.store.error.value).toBe("Gmail API error: 500 Failure");
    gmail.failures.delete("/threads?");
    await w.store.quietRefresh();
    expect(ids(w.store.threads.value)).toEqual(["t0", "t1"]);
    expect(w.store.error.value).toBeNull();
    w.store.dispose();
  });
});

describe("the reader's cache", () => {
  it("serves a cached thread while its row is unchanged, and fetches again once a message arrived", async () => {
    const gmail = new GmailStub().add(...inbox(2));
    const w = await open(gmail);
    const cached = await w.store.getThread("t0");
    const gets = () => gmail.fetch.requests.filter((r) => /\/threads\/t0\?format=full/.test(r.url)).length;
    expect(await w.store.getThread("t0")).toBe(cached);
    expect(w.store.isStale(cached)).toBe(false);
    expect(gets()).toBe(1);
    // A reply arrives: the thread's last message is a new one.
    const original = gmail.metadata.bind(gmail);
    gmail.metadata = (t) => {
      const thread = original(t);
      if (t.id !== "t0") return thread;
      return { ...thread, messages: [...thread.messages!, { ...thread.messages![0], id: "t0-reply" }] };
    };
    await w.store.quietRefresh();
    expect(w.store.isStale(cached)).toBe(true);
    expect(w.store.getCachedThread("t0")).toBe(cached);
    const fresh = await w.store.getThread("t0");
    expect(gets()).toBe(2);
    expect(fresh.messages?.map((m) => m.id)).toEqual(["t0-m", "t0-reply"]);
    w.store.dispose();
  });
});

describe("changes of several threads, and taking them back", () => {
  const changed = (gmail: GmailStub) =>
    gmail.fetch.requests
      .filter((r) => /\/(modify|trash|untrash)$/.test(r.url))
      .map((r) => `${r.url.split("/threads/")[1]} ${r.body ?? ""}`.trim());

  it("archives a selection in parallel, and undo sends the inverse and puts the rows back in place", async () => {
    const w = await open(new GmailStub().add(...inbox(5)));
    const receipt = w.store.archiveThreads(["t1", "t3"])!;
    expect(ids(w.store.threads.value)).toEqual(["t0", "t2", "t4"]);
    expect(receipt.removed.map((place) => [place.row.id, place.index])).toEqual([["t1", 1], ["t3", 3]]);
    await settle();
    expect(await receipt.settled).toBe(true);
    expect(changed(w.gmail).sort()).toEqual(['t1/modify {"removeLabelIds":["INBOX"]}', 't3/modify {"removeLabelIds":["INBOX"]}']);
    await w.store.revertChange(receipt);
    expect(ids(w.store.threads.value)).toEqual(["t0", "t1", "t2", "t3", "t4"]);
    expect(changed(w.gmail).slice(2).sort()).toEqual(['t1/modify {"addLabelIds":["INBOX"]}', 't3/modify {"addLabelIds":["INBOX"]}']);
    // A refresh after the undo keeps the rows: the server has them in the Inbox again.
    await w.store.quietRefresh();
    await settle();
    expect(ids(w.store.threads.value)).toEqual(["t0", "t1", "t2", "t3", "t4"]);
  });

  it("rows an undo put back stay through a refresh the server answered before the undo reached it", async () => {
    const w = await open(new GmailStub().add(...inbox(5)));
    const receipt = w.store.archiveThreads(["t1", "t3"])!;
    await settle();
    const deliver = w.gmail.holdAnswer((r) => /\/threads\?/.test(r.url));
    const refreshing = w.store.quietRefresh();
    await settle();
    await w.store.revertChange(receipt);
    deliver();
    await refreshing;
    await settle();
    expect(ids(w.store.threads.value)).toEqual(["t0", "t1", "t2", "t3", "t4"]);
    await w.store.quietRefresh();
    await settle();
    expect(ids(w.store.threads.value)).toEqual(["t0", "t1", "t2", "t3", "t4"]);
    w.store.dispose();
  });

  it("a bulk change with one refused item keeps the others, restores that row and settles as failed", async () => {
    const w = await open(new GmailStub().add(...inbox(3)));
    w.gmail.failures.set("/threads/t1/modify", 500);
    const receipt = w.store.changeLabels(["t0", "t1"], { add: ["SPAM"], remove: ["INBOX"] })!;
    expect(ids(w.store.threads.value)).toEqual(["t2"]);
    await settle();
    expect(await receipt.settled).toBe(false);
    expect(ids(w.store.threads.value)).toEqual(["t1", "t2"]);
    expect(w.store.notice.value).toMatch(/^Couldn't change labels — /);
  });

  it.each([
    ["mark unread", { add: ["UNREAD"], remove: [] }, { unread: true }, 't0/modify {"addLabelIds":["UNREAD"]}'],
    ["star", { add: ["STARRED"], remove: [] }, { starred: true }, 't0/modify {"addLabelIds":["STARRED"]}'],
    ["label", { add: ["Label_9"], remove: [] }, {}, 't0/modify {"addLabelIds":["Label_9"]}'],
  ])("%s keeps the row, shows the flag at once and undo clears it", async (_name, change, shown, request) => {
    const w = await open(new GmailStub().add(...inbox(2)));
    const receipt = w.store.changeLabels(["t0"], change)!;
    expect(w.store.threads.value[0]).toMatchObject(shown);
    expect(receipt.removed).toEqual([]);
    await settle();
    expect(changed(w.gmail)).toEqual([request]);
    await w.store.revertChange(receipt);
    expect(w.store.threads.value[0]).toMatchObject({ unread: false, starred: false });
  });

  it("trash is undone with untrash, and the labels trash took off go back: the row stays in the Inbox", async () => {
    const w = await open(new GmailStub().add(...inbox(2)));
    const receipt = w.store.trashThreads(["t0"])!;
    await settle();
    await w.store.revertChange(receipt);
    expect(changed(w.gmail)).toEqual(["t0/trash", "t0/untrash", 't0/modify {"addLabelIds":["INBOX"]}']);
    expect(ids(w.store.threads.value)).toEqual(["t0", "t1"]);
    await w.store.quietRefresh();
    await settle();
    expect(ids(w.store.threads.value)).toEqual(["t0", "t1"]);
  });

  it("an undone trash puts back only the labels each thread had", async () => {
    const w = await open(new GmailStub().add({ id: "a", labels: ["INBOX", "Label_1"] }, { id: "b", labels: ["Label_1"] }));
    w.store.setActiveLabel("Label_1");
    await settle();
    const receipt = w.store.trashThreads(["a", "b"])!;
    await settle();
    await w.store.revertChange(receipt);
    expect(changed(w.gmail).sort()).toEqual(["a/trash", "a/untrash", 'a/modify {"addLabelIds":["INBOX"]}', "b/trash", "b/untrash"].sort());
  });

  it("an undo the server refuses rejects with the reason", async () => {
    const w = await open(new GmailStub().add(...inbox(2)));
    const receipt = w.store.archiveThreads(["t0"])!;
    await settle();
    w.gmail.offline = true;
    await expect(w.store.revertChange(receipt)).rejects.toThrow(/check your connection/);
  });

  it("creates a label and lists it at once", async () => {
    const w = await open();
    const label = await w.store.createLabel("Receipts");
    expect(label).toMatchObject({ name: "Receipts", type: "user" });
    expect(w.store.labels.value.map((known) => known.name)).toContain("Receipts");
  });

  it("knows the labels of listed threads, and the changes made to them", async () => {
    const w = await open(new GmailStub().add({ id: "a", labels: ["INBOX", "Label_1"] }));
    expect([...w.store.labelIdsOf("a")].sort()).toEqual(["INBOX", "Label_1"]);
    w.store.changeLabels(["a"], { add: [], remove: ["Label_1"] });
    expect(w.store.labelIdsOf("a")).toEqual(["INBOX"]);
  });
});
