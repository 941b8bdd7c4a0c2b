// The page's model of the mailbox while signed in: the rows of the active
// label, labels and profile, caches per label and per thread, the page
// loader (first page, quiet refresh, further page) and the optimistic
// triage actions. Rows are built and merged in threadRows, local changes
// are guarded in changeGuard, and the IMAP watch lives in mailboxWatch.

import { batch, computed, signal, type ReadonlySignal } from "@preact/signals";
import type { Invoke, Listen } from "../bridge/commands";
import { createChangeGuard } from "./changeGuard";
import { createFirstScreenCache, type FirstScreenStorage } from "./firstScreenCache";
import type { GmailLabel, GmailThread, GmailThreadList, UserProfile } from "./gmail";
import { threadSize } from "./messages";
import { MailClient, type MailClientOptions } from "./mailClient";
import { watchMailbox } from "./mailboxWatch";
import type { ReplyFields, SendReply } from "./replyFields";
import type { OutgoingMessage } from "./mime/outgoingMessage";
import type { Address } from "./mime/addresses";
import { addAddress, addAddresses } from "./addressBook";
import type { DraftService } from "./draftSaver";
import { buildRows, EMPTY_ROWS, mergeRows, threadLabelIds, type ThreadSummary } from "./threadRows";
import type { Copies } from "./messages";
import { countedLabelIds, createUnreadCounts, unreadDeltas, type UnreadCountChange } from "./unreadCounts";

export type { ThreadSummary } from "./threadRows";

/** Told what the Inbox's first page holds after every load and refresh of it (new-mail notices). */
export interface InboxObserver {
  /** Whether to read the Inbox for it with the quiet refresh while another label is shown. */
  wanted(): boolean;
  inboxRows(rows: readonly ThreadSummary[]): void;
}

export interface ThreadListStoreDeps extends MailClientOptions {
  invoke: Invoke;
  listen: Listen;
  /** Called (not awaited) whenever no access token can be had. */
  onSignOut: () => void | Promise<void>;
  inboxObserver?: InboxObserver;
  /** Targets of the focus and visibility listeners; the page's own when absent. */
  window?: EventTarget;
  document?: EventTarget & { readonly visibilityState: string };
  /** Where the Inbox's first screen is kept between starts; none when absent. */
  storage?: FirstScreenStorage | null;
}

export interface ThreadListStore {
  /** Rows of the active label in list order. Unchanged rows keep their identity. */
  readonly threads: ReadonlySignal<readonly ThreadSummary[]>;
  readonly labels: ReadonlySignal<readonly GmailLabel[]>;
  readonly profile: ReadonlySignal<UserProfile | null>;
  /** The user's own addresses: the profile's and the send-as aliases, once known. */
  readonly ownAddresses: ReadonlySignal<readonly string[]>;
  /** "INBOX" at start; "ALL_MAIL" means all mail without a label filter. */
  readonly activeLabel: ReadonlySignal<string>;
  /** A first page is being fetched and no cached list is shown. */
  readonly loading: ReadonlySignal<boolean>;
  readonly loadingMore: ReadonlySignal<boolean>;
  readonly hasMore: ReadonlySignal<boolean>;
  /** Message of the last failed first-page fetch that had nothing to show. */
  readonly error: ReadonlySignal<string | null>;
  /**
   * Unread threads of the Inbox, the categories and the user labels, by label
   * id: read with the labels and with every quiet refresh (one batch request),
   * changed at once by the user's reads, archives and trashes.
   */
  readonly unreadCounts: ReadonlySignal<ReadonlyMap<string, number>>;

  /** Makes the label active; a change of label loads its first page. */
  setActiveLabel(label: string): void;
  /** Loads the first page of the active label. Never rejects. */
  fetchThreads(): Promise<void>;
  /** Appends the next page of the active label. Never rejects. */
  fetchMore(): Promise<void>;
  /** Merges the server's first page into the rows shown. Never rejects. */
  quietRefresh(): Promise<void>;
  archiveThread(id: string): void;
  trashThread(id: string): void;
  markAsRead(id: string): void;
  toggleStar(id: string): void;
  sendMessage(to: string, subject: string, body: string, copies?: Copies): Promise<void>;
  sendReply: SendReply;
  /** Sends any outgoing message (a forward with attachments); with `threadId` it joins that thread. */
  sendMimeMessage(message: OutgoingMessage, threadId?: string): Promise<void>;
  /** Addresses to suggest in recipient fields: the sent mail's recipients, then those of loaded threads. Never rejects. */
  knownAddresses(): Promise<ReadonlyMap<string, Address>>;
  /** Gmail drafts of the messages being written. */
  readonly drafts: DraftService;
  /** The id of the draft whose message this is, if any. Never rejects. */
  findDraft(messageId: string): Promise<string | undefined>;
  /** The base64url bytes of a part held by reference. */
  getAttachment(messageId: string, attachmentId: string): Promise<string>;
  /** The thread in full form, from the cache unless `force` or not cached. */
  getThread(id: string, force?: boolean): Promise<GmailThread>;
  getCachedThread(id: string): GmailThread | undefined;
  prefetchThread(id: string): void;
  /** Ends timers, listeners and the mailbox watcher. */
  dispose(): void;
}

export const PAGE_SIZE = 60;
const INBOX = "INBOX";
/** Larger threads stay out of the thread cache, so that closing one gives its memory back. */
export const CACHED_THREAD_MAX_BYTES = 1_000_000;
export const QUIET_REFRESH_INTERVAL_MS = 15_000;
export const SCHEDULED_REFRESH_DELAY_MS = 1_000;
/** Pause before asking once more for batch items that answered 429 or a 5xx. */
export const BATCH_RETRY_DELAY_MS = 500;

/** What a page load is for: the label's first page, the quiet merge of it, or the next page. */
export type PageKind = "first" | "quiet" | "more";

function errorMessage(failure: unknown): string {
  if (typeof failure === "string") return failure || "Failed to fetch";
  if (failure instanceof Error) return failure.message || "Failed to fetch";
  const message = (failure as { message?: unknown } | null)?.message;
  return typeof message === "string" && message !== "" ? message : "Failed to fetch";
}

function delay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export function createThreadListStore(deps: ThreadListStoreDeps): ThreadListStore {
  const threads = signal<readonly ThreadSummary[]>(EMPTY_ROWS);
  const labels = signal<readonly GmailLabel[]>([]);
  const profile = signal<UserProfile | null>(null);
  const sendAs = signal<readonly string[]>([]);
  const ownAddresses = computed(() => {
    const email = profile.value?.email ?? "";
    return email === "" ? sendAs.value : [email, ...sendAs.value];
  });
  const activeLabel = signal("INBOX");
  const loading = signal(true);
  const loadingMore = signal(false);
  const hasMore = signal(false);
  const error = signal<string | null>(null);

  const threadCache = new Map<string, GmailThread>();
  const prefetching = new Set<string>();
  // Threads found too large to cache: fetched when opened, never ahead.
  const tooLarge = new Set<string>();
  const listCache = new Map<string, readonly ThreadSummary[]>();
  // Ids that a further page appended, per label: the first page fetched by a
  // quiet refresh cannot tell whether they still exist, so the merge keeps them.
  const appendedIds = new Map<string, Set<string>>();
  const changes = createChangeGuard();
  const unread = createUnreadCounts();
  // The Inbox as the service last confirmed it, drawn until the first page answers.
  const firstScreen = createFirstScreenCache(deps.storage, PAGE_SIZE);
  const storedInbox = firstScreen.read();
  if (storedInbox) {
    listCache.set("INBOX", storedInbox);
    threads.value = storedInbox;
    loading.value = false;
  }
  let nextPageToken: string | undefined;
  let refreshTimer: ReturnType<typeof setTimeout> | undefined;
  // The staleness token of page loads: a label change and the start of a
  // first-page load each make a new one, and a load that began under an
  // older one writes nothing when it arrives.
  let listView = 0;
  let quietRun: { view: number } | undefined;
  let disposed = false;
  let signingOut = false;

  function signOut(): void {
    if (disposed || signingOut) return;
    signingOut = true;
    try {
      const result = deps.onSignOut();
      if (result instanceof Promise) {
        result.then(
          () => (signingOut = false),
          () => (signingOut = false),
        );
      } else {
        signingOut = false;
      }
    } catch {
      signingOut = false;
    }
  }

  async function getClient(): Promise<MailClient> {
    let token: string;
    try {
      token = await deps.invoke("get_access_token");
    } catch (failure) {
      signOut();
      throw failure;
    }
    return new MailClient(token, deps);
  }

  async function fetchMetadata(client: MailClient, ids: string[]): Promise<Map<string, GmailThread>> {
    if (ids.length === 0) return new Map();
    const first = await client.batchGetThreadMetadataItems(ids);
    if (first.retryable.length === 0) return first.threads;
    // Items refused for a passing reason (per-user concurrency limits, server
    // trouble) are asked for once more, together, after a short pause.
    await delay(BATCH_RETRY_DELAY_MS);
    try {
      const second = await client.batchGetThreadMetadataItems(first.retryable);
      for (const [id, thread] of second.threads) first.threads.set(id, thread);
    } catch {
      // The first answer still stands.
    }
    return first.threads;
  }

  // The list cache and `threads` are always written together.
  function setList(label: string, list: readonly ThreadSummary[]): void {
    listCache.set(label, list);
    if (label === activeLabel.value) threads.value = list;
  }

  function setNextPage(page: GmailThreadList): void {
    nextPageToken = page.nextPageToken || undefined;
    hasMore.value = nextPageToken !== undefined;
  }

  // Written from the service's own answer, never from rows changed here and not yet confirmed.
  function keepFirstScreen(label: string, rows: readonly ThreadSummary[]): void {
    if (label === "INBOX" && !disposed) firstScreen.write(rows);
  }

  function showFirstPage(label: string, page: GmailThreadList, rows: ThreadSummary[]): void {
    keepFirstScreen(label, rows);
    batch(() => {
      setList(label, rows.length > 0 ? rows : EMPTY_ROWS);
      appendedIds.delete(label);
      setNextPage(page);
    });
  }

  function mergeFirstPage(label: string, page: GmailThreadList, fresh: ThreadSummary[], started: number): void {
    keepFirstScreen(label, fresh);
    const current = listCache.get(label) ?? EMPTY_ROWS;
    if ((page.threads ?? []).length === 0) {
      if (current.length > 0) {
        appendedIds.delete(label);
        setList(label, EMPTY_ROWS);
      }
      return;
    }
    const appended = appendedIds.get(label);
    const merged = mergeRows(current, fresh, appended, changes.flags.heldFor(started));
    if (appended) {
      // A row a further page brought in that now stands on the first page
      // is a first-page row from here on.
      for (const row of fresh) appended.delete(row.id);
    }
    if (merged !== current) setList(label, merged);
  }

  function appendPage(label: string, page: GmailThreadList, rows: ThreadSummary[]): void {
    const shown = threads.value;
    const shownIds = new Set(shown.map((row) => row.id));
    const added = rows.filter((row) => !shownIds.has(row.id));
    batch(() => {
      if (added.length > 0) {
        let appended = appendedIds.get(label);
        if (!appended) appendedIds.set(label, (appended = new Set()));
        for (const row of added) appended.add(row.id);
        setList(label, [...shown, ...added]);
      }
      setNextPage(page);
    });
  }

  /**
   * Begins a load of `kind` for the active label and says whether one should
   * run at all: a further page needs a page token and no other further page
   * under way, a quiet refresh runs once per view at a time.
   */
  function beginLoad(kind: PageKind, label: string): boolean {
    if (kind === "first") {
      listView++;
      const cached = listCache.get(label);
      batch(() => {
        if (cached) threads.value = cached;
        loading.value = cached === undefined;
        // A further page under way belonged to the list this load replaces.
        loadingMore.value = false;
        error.value = null;
      });
      return true;
    }
    if (kind === "quiet") return !disposed && quietRun?.view !== listView;
    if (nextPageToken === undefined || loadingMore.value) return false;
    loadingMore.value = true;
    return true;
  }

  async function loadPage(kind: PageKind): Promise<void> {
    const label = activeLabel.value;
    if (!beginLoad(kind, label)) return;
    const view = listView;
    const run = kind === "quiet" ? (quietRun = { view }) : undefined;
    const hadRows = kind === "first" && listCache.has(label);
    const pageToken = kind === "more" ? nextPageToken : undefined;
    const started = changes.beginListOp();
    try {
      const client = await getClient();
      if (kind === "quiet") {
        void refreshUnreadCounts(client);
        if (label !== INBOX && deps.inboxObserver?.wanted()) void readInboxBehind(client);
      }
      const page = await client.listThreads(label, pageToken, PAGE_SIZE);
      if (view !== listView) return;
      const stubs = page.threads ?? [];
      const metadata = await fetchMetadata(
        client,
        stubs.map((stub) => stub.id),
      );
      if (view !== listView) return;
      const previous = kind === "first" ? listCache.get(label) : undefined;
      const rows = buildRows(stubs, metadata, changes.removals.heldFor(started), previous);
      if (label === INBOX && kind !== "more") deps.inboxObserver?.inboxRows(rows);
      if (kind === "first") showFirstPage(label, page, rows);
      else if (kind === "quiet") mergeFirstPage(label, page, rows, started);
      else appendPage(label, page, rows);
    } catch (failure) {
      // A quiet refresh fails silently; a failed further page keeps its
      // token, so the next call asks for the same page again.
      if (kind === "first" && view === listView && !hadRows) error.value = errorMessage(failure);
    } finally {
      changes.endListOp(started);
      if (view === listView) {
        if (kind === "first") loading.value = false;
        if (kind === "more") loadingMore.value = false;
      }
      if (run !== undefined && quietRun === run) quietRun = undefined;
    }
  }

  /** The Inbox's first page for the observer while another label is shown; the lists stay as they are. */
  async function readInboxBehind(client: MailClient): Promise<void> {
    const started = changes.beginListOp();
    try {
      const page = await client.listThreads(INBOX, undefined, PAGE_SIZE);
      const stubs = page.threads ?? [];
      const metadata = await fetchMetadata(
        client,
        stubs.map((stub) => stub.id),
      );
      if (!disposed) deps.inboxObserver?.inboxRows(buildRows(stubs, metadata, changes.removals.heldFor(started)));
    } catch {
      // Background work fails silently.
    } finally {
      changes.endListOp(started);
    }
  }

  const fetchThreads = () => loadPage("first");
  const quietRefresh = () => loadPage("quiet");
  const fetchMore = () => loadPage("more");

  function refreshUnreadCounts(client: MailClient): Promise<void> {
    return unread.refresh((ids) => client.batchGetLabels(ids), countedLabelIds(labels.value));
  }

  /**
   * Lays a thread's change over the unread counts at once: its new unread
   * state, or the labels it leaves (the Inbox on archive, all on trash). Call
   * it before the row changes. The handle is confirmed when the server has
   * the change and cancelled when the request failed; every action that
   * reads, unreads, archives or removes a thread goes through here.
   */
  function changeUnread(id: string, step: { unread?: boolean; leaves?: "INBOX" | "all" }): UnreadCountChange {
    const row = threads.value.find((r) => r.id === id);
    const cached = row === undefined ? threadCache.get(id) : undefined;
    const labelIds = row?.labelIds ?? (cached ? threadLabelIds(cached) : []);
    const wasUnread = row?.unread ?? labelIds.includes("UNREAD");
    const left = step.leaves === "all" ? labelIds : step.leaves === "INBOX" ? ["INBOX"] : [];
    return unread.change(unreadDeltas(labelIds, wasUnread, step.unread ?? wasUnread, left));
  }

  function scheduleQuietRefresh(): void {
    if (refreshTimer !== undefined) clearTimeout(refreshTimer);
    refreshTimer = setTimeout(() => {
      refreshTimer = undefined;
      void quietRefresh();
    }, SCHEDULED_REFRESH_DELAY_MS);
  }

  function removeThread(id: string, leaves: "INBOX" | "all", send: (client: MailClient) => Promise<void>): void {
    const change = changes.removals.begin(id);
    const counted = changeUnread(id, { leaves });
    const shown = threads.value;
    const list = shown.filter((row) => row.id !== id);
    if (list.length !== shown.length) setList(activeLabel.value, list);
    threadCache.delete(id);
    getClient()
      .then(send)
      .then(
        () => {
          changes.removals.confirm(id, change);
          counted.confirm();
        },
        // No rollback of the row: the thread stays out of lists until the
        // page is loaded again. The counts go back to the server's.
        () => counted.cancel(),
      );
    scheduleQuietRefresh();
  }

  function sendFlagChange(id: string, send: (client: MailClient) => Promise<void>, counted?: UnreadCountChange): void {
    const change = changes.flags.begin(id);
    getClient()
      .then(send)
      .then(
        () => {
          changes.flags.confirm(id, change);
          counted?.confirm();
        },
        () => {
          changes.flags.confirm(id, change);
          counted?.cancel();
        },
      );
  }

  function replaceRow(id: string, change: (row: ThreadSummary) => ThreadSummary): ThreadSummary | undefined {
    const shown = threads.value;
    const index = shown.findIndex((row) => row.id === id);
    if (index < 0) return undefined;
    const before = shown[index];
    const after = change(before);
    if (after !== before) {
      const list = shown.slice();
      list[index] = after;
      setList(activeLabel.value, list);
    }
    return before;
  }

  function markAsRead(id: string): void {
    const counted = changeUnread(id, { unread: false });
    replaceRow(id, (row) => (row.unread ? { ...row, unread: false } : row));
    // Sent also for a row already read or not listed (a thread opened from search).
    sendFlagChange(id, (client) => client.markAsRead(id), counted);
  }

  function toggleStar(id: string): void {
    const before = replaceRow(id, (row) => ({ ...row, starred: !row.starred }));
    if (!before) return;
    sendFlagChange(id, (client) => (before.starred ? client.unstarThread(id) : client.starThread(id)));
  }

  async function getThread(id: string, force = false): Promise<GmailThread> {
    const cached = threadCache.get(id);
    if (cached && !force) return cached;
    const client = await getClient();
    const thread = await client.getThread(id);
    cacheThread(id, thread);
    return thread;
  }

  function cacheThread(id: string, thread: GmailThread): void {
    if (threadSize(thread) <= CACHED_THREAD_MAX_BYTES) threadCache.set(id, thread);
    else tooLarge.add(id);
  }

  function prefetchThread(id: string): void {
    if (threadCache.has(id) || prefetching.has(id) || tooLarge.has(id)) return;
    prefetching.add(id);
    getClient()
      .then((client) => client.getThread(id))
      .then(
        (thread) => {
          cacheThread(id, thread);
          prefetching.delete(id);
        },
        () => prefetching.delete(id),
      );
  }

  function setActiveLabel(label: string): void {
    if (label === activeLabel.value) return;
    batch(() => {
      activeLabel.value = label;
      // The paging state belonged to the label left behind.
      nextPageToken = undefined;
      hasMore.value = false;
      loadingMore.value = false;
      // Never show one label's rows under another's name while loading.
      if (!listCache.has(label)) threads.value = EMPTY_ROWS;
    });
    void fetchThreads();
  }

  const stopWatch = watchMailbox(
    deps,
    computed(() => profile.value?.email ?? ""),
    () => void quietRefresh(),
  );

  const win = deps.window ?? (typeof window !== "undefined" ? window : undefined);
  const doc = deps.document ?? (typeof document !== "undefined" ? document : undefined);
  const onFocus = () => void quietRefresh();
  const onVisibility = () => {
    if (doc?.visibilityState === "visible") void quietRefresh();
  };
  win?.addEventListener("focus", onFocus);
  doc?.addEventListener("visibilitychange", onVisibility);
  const interval = setInterval(() => void quietRefresh(), QUIET_REFRESH_INTERVAL_MS);

  void fetchThreads();
  getClient()
    .then(async (client) => {
      labels.value = await client.listLabels();
      // The counts of the user's labels can be asked for once their ids are known.
      await refreshUnreadCounts(client);
    })
    .catch(() => {});
  getClient().then(
    (client) => {
      client.getUserProfile().then(
        (answer) => (profile.value = answer),
        () => {},
      );
      // Without the aliases only the profile's address counts as the user's.
      client.listSendAs().then(
        (answer) => (sendAs.value = answer),
        () => {},
      );
    },
    () => {},
  );

  // The sent mail is read once per session, when a recipient field first asks.
  let sentAddresses: Promise<Map<string, Address>> | undefined;
  async function knownAddresses(): Promise<ReadonlyMap<string, Address>> {
    sentAddresses ??= getClient()
      .then((client) => client.getSentRecipients())
      .then(
        (messages) => {
          const book = new Map<string, Address>();
          addAddresses(book, messages);
          return book;
        },
        () => {
          sentAddresses = undefined;
          return new Map<string, Address>();
        },
      );
    const book = new Map(await sentAddresses);
    for (const thread of threadCache.values()) addAddresses(book, thread.messages ?? []);
    for (const row of threads.peek()) addAddress(book, row.sender);
    return book;
  }

  function dispose(): void {
    if (disposed) return;
    disposed = true;
    if (refreshTimer !== undefined) clearTimeout(refreshTimer);
    refreshTimer = undefined;
    clearInterval(interval);
    win?.removeEventListener("focus", onFocus);
    doc?.removeEventListener("visibilitychange", onVisibility);
    stopWatch();
  }

  return {
    threads,
    labels,
    profile,
    ownAddresses,
    activeLabel,
    loading,
    loadingMore,
    hasMore,
    error,
    setActiveLabel,
    fetchThreads,
    fetchMore,
    quietRefresh,
    unreadCounts: unread.counts,
    archiveThread: (id) => removeThread(id, "INBOX", (client) => client.archiveThread(id)),
    trashThread: (id) => removeThread(id, "all", (client) => client.trashThread(id)),
    markAsRead,
    toggleStar,
    sendMessage: async (to, subject, body, copies) => (await getClient()).sendMessage(to, subject, body, copies),
    sendReply: async (threadId: string, reply: ReplyFields, body: string) =>
      (await getClient()).sendReply(threadId, reply, body),
    sendMimeMessage: async (message, threadId) => (await getClient()).sendMimeMessage(message, threadId),
    knownAddresses,
    drafts: {
      create: async (message, threadId) => (await getClient()).createDraft(message, threadId),
      update: async (id, message, threadId) => (await getClient()).updateDraft(id, message, threadId),
      send: async (id, message, threadId) => (await getClient()).sendDraft(id, message, threadId),
      remove: async (id) => (await getClient()).deleteDraft(id),
    },
    findDraft: async (messageId) => {
      try {
        return (await (await getClient()).listDrafts()).find((draft) => draft.messageId === messageId)?.id;
      } catch {
        return undefined;
      }
    },
    getAttachment: async (messageId, attachmentId) => (await getClient()).getAttachment(messageId, attachmentId),
    getThread,
    getCachedThread: (id) => threadCache.get(id),
    prefetchThread,
    dispose,
  };
}
