// The page's model of the mailbox while signed in: the rows of the active
// label, labels and profile, caches per label and per thread, the quiet
// refresh that merges the server's first page without moving rows, and the
// optimistic triage actions.

import { batch, effect, signal, type ReadonlySignal } from "@preact/signals";
import type { Invoke, Listen } from "../bridge/commands";
import type { GmailLabel, GmailThread, GmailThreadStub, UserProfile } from "./gmail";
import { MailClient, type FetchLike } from "./mailClient";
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
}

export interface ThreadListStoreDeps {
  invoke: Invoke;
  listen: Listen;
  /** Called (not awaited) whenever no access token can be had. */
  onSignOut: () => void | Promise<void>;
  fetch?: FetchLike;
  /** Clock in milliseconds since the epoch; the batch boundary is made from it. */
  now?: () => number;
  /** Endpoint bases; pageConfig() when absent. */
  gmailBase?: string;
  userinfoBase?: string;
  /** Targets of the focus and visibility listeners; the page's own when absent. */
  window?: EventTarget;
  document?: EventTarget & { readonly visibilityState: string };
}

export interface ThreadListStore {
  /** Rows of the active label in list order. Unchanged rows keep their identity. */
  readonly threads: ReadonlySignal<readonly ThreadSummary[]>;
  readonly labels: ReadonlySignal<readonly GmailLabel[]>;
  readonly profile: ReadonlySignal<UserProfile | null>;
  /** "INBOX" at start; "ALL_MAIL" means all mail without a label filter. */
  readonly activeLabel: ReadonlySignal<string>;
  /** A first page is being fetched and no cached list is shown. */
  readonly loading: ReadonlySignal<boolean>;
  readonly loadingMore: ReadonlySignal<boolean>;
  readonly hasMore: ReadonlySignal<boolean>;
  /** Message of the last failed first-page fetch that had nothing to show. */
  readonly error: ReadonlySignal<string | null>;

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
  sendMessage(to: string, subject: string, body: string): Promise<void>;
  sendReply(
    threadId: string,
    to: string,
    subject: string,
    body: string,
    inReplyTo: string,
    references: string,
  ): Promise<void>;
  /** The thread in full form, from the cache unless `force` or not cached. */
  getThread(id: string, force?: boolean): Promise<GmailThread>;
  getCachedThread(id: string): GmailThread | undefined;
  prefetchThread(id: string): void;
  /** Ends timers, listeners and the mailbox watcher. */
  dispose(): void;
}

export const PAGE_SIZE = 60;
export const QUIET_REFRESH_INTERVAL_MS = 15_000;
export const SCHEDULED_REFRESH_DELAY_MS = 1_000;
/** Pause before asking once more for batch items that answered 429 or a 5xx. */
export const BATCH_RETRY_DELAY_MS = 500;

const EMPTY: readonly ThreadSummary[] = Object.freeze([]);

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
    snippet: decodeHtmlEntities(snippet),
    date: getMessageDate(last),
    unread: labels.includes("UNREAD"),
    starred: labels.includes("STARRED"),
  };
}

function sameRow(a: ThreadSummary, b: ThreadSummary): boolean {
  return (
    a.id === b.id &&
    a.subject === b.subject &&
    a.snippet === b.snippet &&
    a.unread === b.unread &&
    a.starred === b.starred &&
    a.date.getTime() === b.date.getTime() &&
    a.sender.name === b.sender.name &&
    a.sender.email === b.sender.email
  );
}

/**
 * Rows of a page in page order, leaving out removed threads and threads the
 * batch answer lacks. A row equal to one in `previous` is that very object,
 * so views redraw only what changed when a cached list is replaced.
 */
export function buildRows(
  stubs: readonly GmailThreadStub[],
  metadata: ReadonlyMap<string, GmailThread>,
  isRemoved: (id: string) => boolean = () => false,
  previous: readonly ThreadSummary[] = EMPTY,
): ThreadSummary[] {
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
    const before = old?.get(row.id);
    rows.push(before && sameRow(before, row) ? before : row);
  }
  return rows;
}

/**
 * The quiet refresh merge: rows keep their place and, unless a flag changed,
 * their identity; vanished rows go (except those in `keep`, the rows a
 * further page appended, which the first page cannot speak for); new threads
 * go after the existing rows. Returns `current` itself when nothing changed.
 */
export function mergeRows(
  current: readonly ThreadSummary[],
  fresh: readonly ThreadSummary[],
  keep?: ReadonlySet<string>,
  holdFlags?: (id: string) => boolean,
): readonly ThreadSummary[] {
  const freshById = new Map<string, ThreadSummary>();
  for (const row of fresh) freshById.set(row.id, row);
  const merged: ThreadSummary[] = [];
  const present = new Set<string>();
  let changed = false;
  for (const row of current) {
    present.add(row.id);
    const next = freshById.get(row.id);
    if (next === undefined) {
      if (keep?.has(row.id)) merged.push(row);
      else changed = true;
    } else if ((next.unread !== row.unread || next.starred !== row.starred) && !holdFlags?.(row.id)) {
      merged.push({ ...row, unread: next.unread, starred: next.starred, snippet: next.snippet });
      changed = true;
    } else {
      merged.push(row);
    }
  }
  for (const row of fresh) {
    if (present.has(row.id)) continue;
    present.add(row.id);
    merged.push(row);
    changed = true;
  }
  return changed ? merged : current;
}

function errorMessage(failure: unknown): string {
  if (typeof failure === "string") return failure || "Failed to fetch";
  if (failure instanceof Error) return failure.message || "Failed to fetch";
  const message = (failure as { message?: unknown } | null)?.message;
  return typeof message === "string" && message !== "" ? message : "Failed to fetch";
}

function delay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

interface Watch {
  email: string;
  ended: boolean;
  unsubscribe?: () => void;
}

/**
 * Local changes sent to the server, by thread id: pending until confirmed,
 * then remembered with the step of their confirmation. `next` hands out the
 * store's steps, which list operations share.
 */
function createChangeGuard(next: () => number) {
  const pending = new Map<string, number>();
  const confirmed = new Map<string, number>();
  return {
    begin(id: string): number {
      const change = next();
      pending.set(id, change);
      return change;
    },
    /** Only the latest change of an id ends its pending state. */
    confirm(id: string, change: number): void {
      if (pending.get(id) !== change) return;
      pending.delete(id);
      confirmed.set(id, next());
    },
    /** Whether a list operation begun at `started` must leave the id's change alone. */
    heldFor(started: number): (id: string) => boolean {
      return (id) => pending.has(id) || (confirmed.get(id) ?? -1) > started;
    },
    forgetConfirmedBefore(step: number): void {
      for (const [id, at] of confirmed) if (at < step) confirmed.delete(id);
    },
  };
}

export function createThreadListStore(deps: ThreadListStoreDeps): ThreadListStore {
  const threads = signal<readonly ThreadSummary[]>(EMPTY);
  const labels = signal<readonly GmailLabel[]>([]);
  const profile = signal<UserProfile | null>(null);
  const activeLabel = signal("INBOX");
  const loading = signal(true);
  const loadingMore = signal(false);
  const hasMore = signal(false);
  const error = signal<string | null>(null);

  const threadCache = new Map<string, GmailThread>();
  const prefetching = new Set<string>();
  const listCache = new Map<string, readonly ThreadSummary[]>();
  // Ids that a further page appended, per label: the first page fetched by a
  // quiet refresh cannot tell whether they still exist, so the merge keeps them.
  const appendedIds = new Map<string, Set<string>>();
  let nextPageToken: string | undefined;
  let refreshTimer: ReturnType<typeof setTimeout> | undefined;
  let refreshRun: { epoch: number } | undefined;
  let fetchGeneration = 0;
  // Counts label changes. A further page or quiet refresh that began under an
  // older label writes nothing when it arrives.
  let labelEpoch = 0;
  let disposed = false;
  let signingOut = false;

  // A server call may confirm an archive or a star while a list fetched
  // before the server applied it is still on its way. Such a list must not
  // bring the row back or undo the flag, so a change stays in force while it
  // is pending and, once confirmed, for every list operation that began
  // before the confirmation.
  let sequence = 0;
  const listOpsUnderWay = new Set<number>();
  const removals = createChangeGuard(() => ++sequence);
  const flagChanges = createChangeGuard(() => ++sequence);

  function beginListOp(): number {
    const started = ++sequence;
    listOpsUnderWay.add(started);
    return started;
  }

  function endListOp(started: number): void {
    listOpsUnderWay.delete(started);
    let oldest = Infinity;
    for (const op of listOpsUnderWay) oldest = Math.min(oldest, op);
    removals.forgetConfirmedBefore(oldest);
    flagChanges.forgetConfirmedBefore(oldest);
  }

  function sendFlagChange(id: string, send: (client: MailClient) => Promise<void>): void {
    const change = flagChanges.begin(id);
    const settled = () => flagChanges.confirm(id, change);
    getClient().then(send).then(settled, settled);
  }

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
    return new MailClient(token, {
      fetch: deps.fetch,
      now: deps.now,
      gmailBase: deps.gmailBase,
      userinfoBase: deps.userinfoBase,
    });
  }

  async function fetchMetadata(client: MailClient, ids: string[]): Promise<Map<string, GmailThread>> {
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

  async function fetchThreads(): Promise<void> {
    const label = activeLabel.value;
    const generation = ++fetchGeneration;
    const cached = listCache.get(label);
    batch(() => {
      if (cached) {
        threads.value = cached;
        loading.value = false;
      } else {
        loading.value = true;
      }
      error.value = null;
    });
    const op = beginListOp();
    try {
      const client = await getClient();
      const page = await client.listThreads(label, undefined, PAGE_SIZE);
      if (generation !== fetchGeneration) return;
      const stubs = page.threads ?? [];
      if (stubs.length === 0) {
        batch(() => {
          setList(label, EMPTY);
          appendedIds.delete(label);
          nextPageToken = undefined;
          hasMore.value = false;
        });
        return;
      }
      const metadata = await fetchMetadata(
        client,
        stubs.map((stub) => stub.id),
      );
      if (generation !== fetchGeneration) return;
      const list = buildRows(stubs, metadata, removals.heldFor(op), listCache.get(label));
      batch(() => {
        setList(label, list);
        appendedIds.delete(label);
        nextPageToken = page.nextPageToken || undefined;
        hasMore.value = nextPageToken !== undefined;
      });
    } catch (failure) {
      if (generation !== fetchGeneration) return;
      if (!cached) error.value = errorMessage(failure);
    } finally {
      endListOp(op);
      if (generation === fetchGeneration) loading.value = false;
    }
  }

  async function quietRefresh(): Promise<void> {
    const epoch = labelEpoch;
    if (disposed || refreshRun?.epoch === epoch) return;
    const run = { epoch };
    refreshRun = run;
    const label = activeLabel.value;
    const op = beginListOp();
    try {
      const client = await getClient();
      const page = await client.listThreads(label, undefined, PAGE_SIZE);
      if (epoch !== labelEpoch) return;
      const stubs = page.threads ?? [];
      if (stubs.length === 0) {
        const current = listCache.get(label);
        if (current !== undefined && current.length > 0) {
          appendedIds.delete(label);
          setList(label, EMPTY);
        }
        return;
      }
      const metadata = await fetchMetadata(
        client,
        stubs.map((stub) => stub.id),
      );
      if (epoch !== labelEpoch) return;
      const fresh = buildRows(stubs, metadata, removals.heldFor(op));
      const current = listCache.get(label) ?? EMPTY;
      const appended = appendedIds.get(label);
      const merged = mergeRows(current, fresh, appended, flagChanges.heldFor(op));
      if (appended) {
        // A row a further page brought in that now stands on the first page
        // is a first-page row from here on.
        for (const row of fresh) appended.delete(row.id);
      }
      if (merged !== current) setList(label, merged);
    } catch {
      // Background work fails silently.
    } finally {
      endListOp(op);
      if (refreshRun === run) refreshRun = undefined;
    }
  }

  function scheduleQuietRefresh(): void {
    if (refreshTimer !== undefined) clearTimeout(refreshTimer);
    refreshTimer = setTimeout(() => {
      refreshTimer = undefined;
      void quietRefresh();
    }, SCHEDULED_REFRESH_DELAY_MS);
  }

  async function fetchMore(): Promise<void> {
    const token = nextPageToken;
    if (token === undefined || loadingMore.value) return;
    const epoch = labelEpoch;
    const label = activeLabel.value;
    loadingMore.value = true;
    const op = beginListOp();
    try {
      const client = await getClient();
      const page = await client.listThreads(label, token, PAGE_SIZE);
      if (epoch !== labelEpoch) return;
      const stubs = page.threads ?? [];
      if (stubs.length === 0) {
        batch(() => {
          nextPageToken = undefined;
          hasMore.value = false;
        });
        return;
      }
      const metadata = await fetchMetadata(
        client,
        stubs.map((stub) => stub.id),
      );
      if (epoch !== labelEpoch) return;
      const rows = buildRows(stubs, metadata, removals.heldFor(op));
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
        nextPageToken = page.nextPageToken || undefined;
        hasMore.value = nextPageToken !== undefined;
      });
    } catch {
      // The token stays, so the next call asks for the same page again.
    } finally {
      endListOp(op);
      if (epoch === labelEpoch) loadingMore.value = false;
    }
  }

  function removeThread(id: string, send: (client: MailClient) => Promise<void>): void {
    const change = removals.begin(id);
    const shown = threads.value;
    const list = shown.filter((row) => row.id !== id);
    if (list.length !== shown.length) setList(activeLabel.value, list);
    threadCache.delete(id);
    getClient()
      .then(send)
      .then(
        () => removals.confirm(id, change),
        // No rollback: the thread stays out of lists until the page is loaded again.
        () => {},
      );
    scheduleQuietRefresh();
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
    replaceRow(id, (row) => (row.unread ? { ...row, unread: false } : row));
    // Sent also for a row already read or not listed (a thread opened from search).
    sendFlagChange(id, (client) => client.markAsRead(id));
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
    threadCache.set(id, thread);
    return thread;
  }

  function prefetchThread(id: string): void {
    if (threadCache.has(id) || prefetching.has(id)) return;
    prefetching.add(id);
    getClient()
      .then((client) => client.getThread(id))
      .then(
        (thread) => {
          threadCache.set(id, thread);
          prefetching.delete(id);
        },
        () => prefetching.delete(id),
      );
  }

  function setActiveLabel(label: string): void {
    if (label === activeLabel.value) return;
    batch(() => {
      labelEpoch++;
      activeLabel.value = label;
      // The paging state belonged to the label left behind.
      nextPageToken = undefined;
      hasMore.value = false;
      loadingMore.value = false;
      // Never show one label's rows under another's name while loading.
      if (!listCache.has(label)) threads.value = EMPTY;
    });
    void fetchThreads();
  }

  // The mailbox watcher follows the profile's address.
  let watch: Watch | undefined;

  function beginWatch(email: string): Watch {
    const current: Watch = { email, ended: false };
    deps.invoke("start_imap_idle", { email }).then(
      () => {
        // A stop sent while the start was still on its way may have been
        // overtaken by it; say it again so no watcher outlives the store.
        if (current.ended && watch === undefined) deps.invoke("stop_imap_idle").catch(() => {});
      },
      (failure) => console.error("[imap-idle] failed to start:", failure),
    );
    deps
      .listen("mail-changed", () => {
        if (!current.ended) void quietRefresh();
      })
      .then(
        (unsubscribe) => {
          if (current.ended) unsubscribe();
          else current.unsubscribe = unsubscribe;
        },
        () => {},
      );
    return current;
  }

  function endWatch(ending: Watch): void {
    ending.ended = true;
    deps.invoke("stop_imap_idle").catch(() => {});
    ending.unsubscribe?.();
    ending.unsubscribe = undefined;
  }

  const stopWatchEffect = effect(() => {
    const email = profile.value?.email ?? "";
    if (watch?.email === email) return;
    const previous = watch;
    watch = undefined;
    if (previous) endWatch(previous);
    if (email !== "") watch = beginWatch(email);
  });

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
    .then((client) => client.listLabels())
    .then(
      (answer) => (labels.value = answer),
      () => {},
    );
  getClient()
    .then((client) => client.getUserProfile())
    .then(
      (answer) => (profile.value = answer),
      () => {},
    );

  function dispose(): void {
    if (disposed) return;
    disposed = true;
    if (refreshTimer !== undefined) clearTimeout(refreshTimer);
    refreshTimer = undefined;
    clearInterval(interval);
    win?.removeEventListener("focus", onFocus);
    doc?.removeEventListener("visibilitychange", onVisibility);
    stopWatchEffect();
    if (watch) endWatch(watch);
    watch = undefined;
  }

  return {
    threads,
    labels,
    profile,
    activeLabel,
    loading,
    loadingMore,
    hasMore,
    error,
    setActiveLabel,
    fetchThreads,
    fetchMore,
    quietRefresh,
    archiveThread: (id) => removeThread(id, (client) => client.archiveThread(id)),
    trashThread: (id) => removeThread(id, (client) => client.trashThread(id)),
    markAsRead,
    toggleStar,
    sendMessage: async (to, subject, body) => (await getClient()).sendMessage(to, subject, body),
    sendReply: async (threadId, to, subject, body, inReplyTo, references) =>
      (await getClient()).sendReply(threadId, to, subject, body, inReplyTo, references),
    getThread,
    getCachedThread: (id) => threadCache.get(id),
    prefetchThread,
    dispose,
  };
}
