// The page's model of the mailbox while signed in: the rows of the active
// label, labels and profile, caches per label and per thread, the page
// loader (first page, refresh of the range loaded, further page) and the
// optimistic triage actions with their rollback. Rows are built and merged
// in threadRows, local changes are guarded in changeGuard, the way to the
// server (tokens, 401, offline) is mailAccess, the IMAP watch is mailboxWatch.

import { batch, computed, signal, type ReadonlySignal } from "@preact/signals";
import type { Invoke, Listen } from "../bridge/commands";
import { createChangeGuard } from "./changeGuard";
import { createFirstScreenCache, type FirstScreenStorage } from "./firstScreenCache";
import type { GmailLabel, GmailMessage, GmailThread, GmailThreadList, GmailThreadStub, UserProfile } from "./gmail";
import { createMailAccess, failureText, isOffline, type Connection } from "./mailAccess";
import { GmailApiError, NetworkError, type MailClient, type MailClientOptions } from "./mailClient";
import { watchMailbox } from "./mailboxWatch";
import type { Address } from "./mime/addresses";
import { addAddress, addAddresses } from "./addressBook";
import type { ReplyFields, SendReply } from "./replyFields";
import type { DraftService } from "./draftSaver";
import { threadSize, type Copies } from "./messages";
import type { OutgoingMessage } from "./mime/outgoingMessage";
import { answeredRows, buildRows, EMPTY_ROWS, mergeListing, threadLabelIds, toThreadSummary, type ThreadSummary } from "./threadRows";
import { archivePlan, labelChangePlan, listLoses, trashPlan, type TriagePlan } from "./triageRules";
import { countedLabelIds, createUnreadCounts, unreadDeltas, type UnreadCountChange } from "./unreadCounts";
import { inverseChange, isEmptyChange, normalizeChange, type LabelChange } from "./labelChange";
import type { ChangeReceipt } from "./threadChanges";
import { isThreadPreview, type KnownMessage, type PreviewWanted, type ThreadPreview, type ThreadPreviewRequest } from "./threadPreview";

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
  /** Called (not awaited) when the account is gone: no token can be had any more. */
  onSignOut: () => void | Promise<void>;
  /** Called when Gmail rejects a token the host had just refreshed. */
  onSessionExpired?: () => void;
  /** Targets of the focus and visibility listeners; the page's own when absent. */
  window?: EventTarget;
  document?: EventTarget & { readonly visibilityState: string };
  inboxObserver?: InboxObserver;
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
  /** "offline" while the server cannot be reached; the store retries by itself. */
  readonly connection: ReadonlySignal<Connection>;
  /** A refresh of the rows on screen is under way. */
  readonly refreshing: ReadonlySignal<boolean>;
  /** What went wrong with the user's last action ("Couldn't archive — ..."), for a few seconds. */
  readonly notice: ReadonlySignal<string | null>;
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
  /** Brings the rows on screen in line with the server's listing of the range loaded. Never rejects. */
  quietRefresh(): Promise<void>;
  archiveThread(id: string): void;
  trashThread(id: string): void;
  /** Archives the threads as `e` does in the active view; undefined when that changes nothing here. */
  archiveThreads(ids: readonly string[]): ChangeReceipt | undefined;
  trashThreads(ids: readonly string[]): ChangeReceipt | undefined;
  /** Any other change of labels or flags (spam, label, move, read, star), optimistic like archive. */
  changeLabels(ids: readonly string[], change: LabelChange): ChangeReceipt | undefined;
  /** Takes a change back: the inverse goes to the server and the rows return where they stood. */
  revertChange(receipt: ChangeReceipt): Promise<void>;
  /** The labels the store last saw on the thread, with its local changes. */
  labelIdsOf(id: string): readonly string[];
  /** Creates a user label; it is listed in `labels` at once. */
  createLabel(name: string): Promise<GmailLabel>;
  markAsRead(id: string): void;
  toggleStar(id: string): void;
  sendMessage(to: string, subject: string, body: string, copies?: Copies): Promise<void>;
  sendReply: SendReply;
  /** Sends any outgoing message (a forward with attachments); with `threadId` it joins that thread. */
  sendMimeMessage(message: OutgoingMessage, threadId?: string): Promise<void>;
  /** The base64url bytes of a part held by reference. */
  getAttachment(messageId: string, attachmentId: string): Promise<string>;
  /** Gmail drafts of the messages being written. */
  readonly drafts: DraftService;
  /** The id of the draft whose message this is, if any. Never rejects. */
  findDraft(messageId: string): Promise<string | undefined>;
  /** Addresses to suggest in recipient fields: the sent mail's recipients, then those of loaded threads. Never rejects. */
  knownAddresses(): Promise<ReadonlyMap<string, Address>>;
  /**
   * The thread in full form, from the cache unless `force`, not cached, or its
   * row changed since. A thread the listing knew as one message larger than
   * `preview.longerThan` is read as it arrives; when `preview.show` hears its
   * first screen, the rest is not read until `preview.rest` says it is wanted.
   */
  getThread(id: string, force?: boolean, preview?: ThreadPreviewWish): Promise<GmailThread>;
  /** Takes in a thread's metadata seen outside the listing (a search result), for its open. */
  learnThread(thread: GmailThread): void;
  getCachedThread(id: string): GmailThread | undefined;
  /** Whether a cached thread is older than what its row shows (a message arrived since). */
  isStale(thread: GmailThread): boolean;
  prefetchThread(id: string): void;
  /** Ends timers, listeners and the mailbox watcher. */
  dispose(): void;
}

export const PAGE_SIZE = 60;
/** The service's largest page; a refresh of more rows lists in pages of this size. */
export const MAX_LIST_PAGE = 500;
export const QUIET_REFRESH_INTERVAL_MS = 15_000;
export const SCHEDULED_REFRESH_DELAY_MS = 1_000;
/** Pause before asking once more for batch items that answered 429 or a 5xx. */
export const BATCH_RETRY_DELAY_MS = 500;
/** Larger threads stay out of the thread cache, so that closing one gives its memory back. */
export const CACHED_THREAD_MAX_BYTES = 1_000_000;
/** How long a notice about a failed action stays. */
export const NOTICE_MS = 8_000;

const INBOX = "INBOX";

/** What a page load is for: the label's first page, the refresh of the range loaded, or the next page. */
export type PageKind = "first" | "quiet" | "more";

/** What the reader asks of a large thread's answer before it is whole. */
export interface ThreadPreviewWish extends PreviewWanted {
  /** The first screen; called again with the whole part tree when the answer ends after it. */
  show: (preview: ThreadPreview) => void;
  /** Settles true once the whole thread is wanted after its preview, false when it no longer will be. */
  rest: Promise<boolean>;
  /** Settles once the first screen is drawn: what more the preview needs is read only then, so as not to slow it. */
  drawn: Promise<void>;
}

/** The failure of a thread's load whose preview was closed before the rest was wanted. */
export const PREVIEW_CLOSED = "The preview was closed";

/** What the store knows of a thread beyond its row, whichever label listed it. */
interface ThreadFacts {
  /** The size of the thread's largest message. */
  largest: number;
  /** The thread's messages, oldest first, when one of them is large enough to preview. */
  known?: KnownMessage[];
  /** Unset after a local change, so the next listing reads the thread again. */
  historyId?: string;
  lastMessageId: string;
  inInbox: boolean;
  /** Every label of the thread's messages. */
  labelIds: readonly string[];
}

/** A body over a million units needs a message of more than a million bytes. */
const PREVIEW_FROM_BYTES = 1_000_000;

function sizesOf(messages: readonly GmailMessage[]): Pick<ThreadFacts, "largest" | "known"> {
  const largest = messages.reduce((most, message) => Math.max(most, message.sizeEstimate ?? 0), 0);
  if (largest <= PREVIEW_FROM_BYTES) return { largest };
  const known = messages.map((message) => ({ id: message.id, sizeEstimate: message.sizeEstimate ?? 0, ...(message.internalDate !== undefined ? { internalDate: message.internalDate } : {}) }));
  return { largest, known };
}

/** At most this many messages after a thread's large one are read on their own for its first screen. */
const LATER_AT_MOST = 5;

/**
 * The newest messages after a thread's last large one, when they are few and
 * small: read on their own, they let its first screen show before its answer
 * passes the large body. None when the large one is the newest.
 */
function laterIds(known: readonly KnownMessage[], longerThan: number): string[] {
  const last = known.reduce((found, message, i) => (message.sizeEstimate > longerThan ? i : found), -1);
  const after = last < 0 ? [] : known.slice(last + 1);
  if (after.length > LATER_AT_MOST || after.some((message) => message.sizeEstimate > CACHED_THREAD_MAX_BYTES)) return [];
  return after.map((message) => message.id);
}

function errorMessage(failure: unknown): string {
  return failureText(failure) || "Failed to fetch";
}

/** "check your connection" when no answer came, else the service's own words. */
function actionFailureReason(failure: unknown): string {
  if (failure instanceof NetworkError || typeof failure === "string") return "check your connection";
  if (failure instanceof GmailApiError && failure.serverMessage !== "") return failure.serverMessage;
  return failureText(failure) || "check your connection";
}

function delay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function lastMessageId(thread: GmailThread): string {
  const messages = thread.messages ?? [];
  return messages[messages.length - 1]?.id ?? "";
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
  const refreshing = signal(false);
  const notice = signal<string | null>(null);

  const threadCache = new Map<string, GmailThread>();
  const prefetching = new Set<string>();
  const listCache = new Map<string, readonly ThreadSummary[]>();
  // The ids of lists of rows, so that a further page of 10,000 rows does not gather them anew.
  const listIds = new WeakMap<readonly ThreadSummary[], Set<string>>();
  const facts = new Map<string, ThreadFacts>();
  // Threads archived here in a view that keeps them; their rows say so while
  // the server has them out of the Inbox.
  const archivedHere = new Set<string>();
  const guard = createChangeGuard();
  const removals = guard.ledger<TriagePlan>();
  // true: archived here; false: put back in the Inbox here (an undo).
  const archiveMarks = guard.ledger<boolean>();
  const stars = guard.ledger<boolean>();
  const reads = guard.ledger<boolean>();
  // Rows an undo put back into a list (the value), until every list fetched before the undo settled.
  const restorations = guard.ledger<string>();
  // Changes to one thread go to the server one at a time, in the order made.
  const sendQueues = new Map<string, Promise<unknown>>();
  const unread = createUnreadCounts();
  // Threads found too large to cache: fetched when opened, never ahead.
  const tooLarge = new Set<string>();
  // The Inbox as the service last confirmed it, drawn until the first page answers.
  const firstScreen = createFirstScreenCache(deps.storage, PAGE_SIZE);
  const storedInbox = firstScreen.read();
  if (storedInbox) {
    listCache.set(INBOX, storedInbox);
    threads.value = storedInbox;
    loading.value = false;
  }
  let nextPageToken: string | undefined;
  let pagesAppended = 0;
  let refreshTimer: ReturnType<typeof setTimeout> | undefined;
  let noticeTimer: ReturnType<typeof setTimeout> | undefined;
  // The staleness token of page loads: a label change and the start of a
  // first-page load each make a new one, and a load that began under an
  // older one writes nothing when it arrives.
  let listView = 0;
  let quietRun: { view: number } | undefined;
  // The server reported a change while a refresh was under way, which may have
  // read the list before it: one more refresh follows.
  let changedDuringRefresh = false;
  let disposed = false;

  const access = createMailAccess({
    ...deps,
    onSessionExpired: () => {
      if (!disposed) deps.onSessionExpired?.();
    },
    onRetry: () => recover(),
  });
  const withClient = access.withClient;

  function showNotice(text: string): void {
    if (noticeTimer !== undefined) clearTimeout(noticeTimer);
    notice.value = text;
    noticeTimer = setTimeout(() => {
      noticeTimer = undefined;
      notice.value = null;
    }, NOTICE_MS);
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
    const value = list.length > 0 ? list : EMPTY_ROWS;
    listCache.set(label, value);
    if (label === activeLabel.value) threads.value = value;
  }

  function setNextPage(token: string | undefined): void {
    nextPageToken = token || undefined;
    hasMore.value = nextPageToken !== undefined;
  }

  /** The row as the local changes the server may not show yet have it. */
  function localRules(label: string, started: number) {
    const removal = removals.heldFor(started);
    const marked = archiveMarks.heldFor(started);
    const star = stars.heldFor(started);
    const read = reads.heldFor(started);
    const restored = restorations.heldFor(started);
    return {
      isRestored: (id: string) => restored(id) === label,
      isRemoved: (id: string) => {
        const plan = removal(id);
        return plan !== undefined && listLoses(plan, label);
      },
      applyLocal: (row: ThreadSummary): ThreadSummary => {
        const starred = star(row.id) ?? row.starred;
        const unreadHeld = read(row.id);
        const unread = unreadHeld ?? row.unread;
        const archived =
          marked(row.id) ?? (archivedHere.has(row.id) && facts.get(row.id)?.inInbox === false);
        if (starred === row.starred && unread === row.unread && archived === (row.archived === true)) return row;
        const next: ThreadSummary = { ...row, starred, unread };
        if (archived) return { ...next, archived: true };
        delete (next as { archived?: true }).archived;
        return next;
      },
    };
  }

  function learn(thread: GmailThread, stub: GmailThreadStub): void {
    const messages = thread.messages ?? [];
    facts.set(thread.id, {
      ...sizesOf(messages),
      historyId: stub.historyId ?? thread.historyId,
      lastMessageId: lastMessageId(thread),
      inInbox: messages.some((message) => message.labelIds?.includes("INBOX")),
      labelIds: [...new Set(messages.flatMap((message) => message.labelIds ?? []))],
    });
  }

  /** A thread's metadata seen outside the listing (a search result): its sizes and messages, for its open. */
  function learnThread(thread: GmailThread): void {
    const messages = thread.messages ?? [];
    const known = facts.get(thread.id);
    if (known && known.lastMessageId === lastMessageId(thread)) return;
    facts.set(thread.id, {
      ...sizesOf(messages),
      lastMessageId: lastMessageId(thread),
      inInbox: messages.some((message) => message.labelIds?.includes("INBOX")),
      labelIds: [...new Set(messages.flatMap((message) => message.labelIds ?? []))],
    });
  }

  /** Lists `label` from `pageToken` until `count` stubs or the end. */
  async function listRange(client: MailClient, label: string, pageToken: string | undefined, count: number) {
    const stubs: GmailThreadStub[] = [];
    let token = pageToken;
    let page: GmailThreadList;
    do {
      page = await client.listThreads(label, token, Math.min(MAX_LIST_PAGE, count - stubs.length));
      stubs.push(...(page.threads ?? []));
      token = page.nextPageToken || undefined;
    } while (token !== undefined && stubs.length < count && (page.threads ?? []).length > 0);
    return { stubs, nextPageToken: token };
  }

  /** Reads the metadata of the listed threads whose rows cannot be reused, and builds their rows. */
  async function freshRows(client: MailClient, stubs: readonly GmailThreadStub[], shown: ReadonlySet<string>) {
    const wanted = stubs.filter((stub) => {
      const known = facts.get(stub.id);
      return !shown.has(stub.id) || stub.historyId === undefined || known?.historyId !== stub.historyId;
    });
    const metadata = await fetchMetadata(
      client,
      [...new Set(wanted.map((stub) => stub.id))],
    );
    const rows = new Map<string, ThreadSummary>();
    for (const stub of wanted) {
      const thread = metadata.get(stub.id);
      if (!thread || rows.has(stub.id)) continue;
      learn(thread, stub);
      const row = toThreadSummary(thread, stub.snippet ?? "");
      if (row) rows.set(stub.id, row);
    }
    return rows;
  }

  /**
   * Begins a load of `kind` for the active label and says whether one should
   * run at all: a further page needs a page token and no other further page
   * under way, a refresh runs once per view at a time.
   */
  function beginLoad(kind: PageKind, label: string): boolean {
    if (disposed) return false;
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
    if (kind === "quiet") {
      if (quietRun?.view === listView) return false;
      refreshing.value = true;
      return true;
    }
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
    const appendedBefore = pagesAppended;
    const started = guard.beginListOp();
    let offlineWithNothing = false;
    try {
      await withClient(async (client) => {
        if (kind === "quiet") {
          void refreshUnreadCounts(client);
          if (label !== INBOX && deps.inboxObserver?.wanted()) void readInboxBehind(client);
        }
        const current = listCache.get(label) ?? EMPTY_ROWS;
        const count = kind === "quiet" ? Math.max(PAGE_SIZE, current.length) : PAGE_SIZE;
        const listed = await listRange(client, label, kind === "more" ? nextPageToken : undefined, count);
        if (view !== listView) return;
        const fresh = await freshRows(client, listed.stubs, idsOf(current));
        if (view !== listView) return;
        const rules = localRules(label, started);
        if (label === INBOX && kind !== "more" && !disposed) {
          // Written from the service's own answer, never from rows changed here and not yet confirmed.
          firstScreen.write(answeredRows(listed.stubs, fresh, current, PAGE_SIZE));
        }
        batch(() => {
          if (kind === "more") {
            appendRows(label, listed.stubs, fresh, rules.isRemoved);
            setNextPage(listed.nextPageToken);
            pagesAppended++;
            return;
          }
          const complete = kind === "first" || listed.nextPageToken === undefined;
          setList(label, mergeListing(listCache.get(label) ?? EMPTY_ROWS, { stubs: listed.stubs, fresh, complete, ...rules }));
          // A further page that arrived meanwhile set the token for the rows after it.
          if (kind === "first" || pagesAppended === appendedBefore) setNextPage(listed.nextPageToken);
          if (label === activeLabel.value) {
            error.value = null;
            // A refresh that brought the rows first (a start offline, then the
            // network back) ends the first load's "Loading..." too.
            loading.value = false;
          }
        });
        if (label === INBOX && kind !== "more") deps.inboxObserver?.inboxRows(listCache.get(INBOX) ?? EMPTY_ROWS);
      });
    } catch (failure) {
      // A refresh fails silently; a failed further page keeps its token, so
      // the next call asks for the same page again. Offline, the first page
      // stays "loading" until a retry fills it.
      if (kind === "first" && view === listView && !hadRows) {
        if (isOffline(failure)) offlineWithNothing = true;
        else error.value = errorMessage(failure);
      }
    } finally {
      guard.endListOp(started);
      if (view === listView) {
        if (kind === "first" && !offlineWithNothing) loading.value = false;
        if (kind === "more") loadingMore.value = false;
      }
      if (run !== undefined && quietRun === run) {
        quietRun = undefined;
        refreshing.value = false;
        if (changedDuringRefresh) {
          changedDuringRefresh = false;
          void quietRefresh();
        }
      }
    }
  }

  function appendRows(
    label: string,
    stubs: readonly GmailThreadStub[],
    fresh: ReadonlyMap<string, ThreadSummary>,
    isRemoved: (id: string) => boolean,
  ): void {
    const shown = threads.value;
    const shownIds = ownIdsOf(shown);
    const added: ThreadSummary[] = [];
    for (const stub of stubs) {
      const row = fresh.get(stub.id);
      if (!row || shownIds.has(stub.id) || isRemoved(stub.id)) continue;
      shownIds.add(stub.id);
      added.push(row);
    }
    if (added.length === 0) return;
    const list = [...shown, ...added];
    listIds.set(list, shownIds);
    setList(label, list);
  }

  /** The ids of a list's rows, gathered once per list. */
  function idsOf(list: readonly ThreadSummary[]): ReadonlySet<string> {
    let ids = listIds.get(list);
    if (ids === undefined) listIds.set(list, (ids = new Set(list.map((row) => row.id))));
    return ids;
  }

  /** The ids of a list's rows, taken from it to grow into the ids of a longer list. */
  function ownIdsOf(list: readonly ThreadSummary[]): Set<string> {
    const ids = listIds.get(list) ?? new Set(list.map((row) => row.id));
    listIds.delete(list);
    return ids;
  }

  /** The Inbox's first page for the observer while another label is shown; the lists stay as they are. */
  async function readInboxBehind(client: MailClient): Promise<void> {
    const started = guard.beginListOp();
    try {
      const page = await client.listThreads(INBOX, undefined, PAGE_SIZE);
      const stubs = page.threads ?? [];
      const metadata = await fetchMetadata(
        client,
        stubs.map((stub) => stub.id),
      );
      if (!disposed) deps.inboxObserver?.inboxRows(buildRows(stubs, metadata, localRules(INBOX, started)));
    } catch {
      // Background work fails silently.
    } finally {
      guard.endListOp(started);
    }
  }

  function refreshUnreadCounts(client: MailClient): Promise<void> {
    return unread.refresh((ids) => client.batchGetLabels(ids), countedLabelIds(labels.value));
  }

  /**
   * Lays a thread's change over the unread counts at once: its new unread
   * state, or the labels it leaves (the Inbox and a user label on archive,
   * all on trash). Call it before the row changes. The handle is confirmed
   * when the server has the change and cancelled when the request failed.
   */
  function changeUnread(id: string, step: { unread?: boolean; leaves?: readonly string[] | "all" }): UnreadCountChange {
    const row = threads.value.find((r) => r.id === id);
    const cached = row === undefined ? threadCache.get(id) : undefined;
    const labelIds = row?.labelIds ?? (cached ? threadLabelIds(cached) : []);
    const wasUnread = row?.unread ?? labelIds.includes("UNREAD");
    const left = step.leaves === "all" ? labelIds : (step.leaves ?? []);
    return unread.change(unreadDeltas(labelIds, wasUnread, step.unread ?? wasUnread, left));
  }

  const fetchThreads = () => loadPage("first");
  const quietRefresh = () => loadPage("quiet");
  const fetchMore = () => loadPage("more");

  /** After an offline spell: the list, and what start-up could not load. */
  function recover(): void {
    if (disposed) return;
    if (listCache.has(activeLabel.value)) void quietRefresh();
    else void fetchThreads();
    if (labels.value.length === 0) loadLabels();
    if (profile.value === null) loadProfile();
  }

  function scheduleQuietRefresh(): void {
    if (refreshTimer !== undefined) clearTimeout(refreshTimer);
    refreshTimer = setTimeout(() => {
      refreshTimer = undefined;
      void quietRefresh();
    }, SCHEDULED_REFRESH_DELAY_MS);
  }

  /** Runs `send` after every change to the thread sent before it has settled. */
  function enqueue<T>(id: string, send: () => Promise<T>): Promise<T> {
    const before = sendQueues.get(id) ?? Promise.resolve();
    const run = before.catch(() => undefined).then(send);
    sendQueues.set(id, run);
    const forget = () => {
      if (sendQueues.get(id) === run) sendQueues.delete(id);
    };
    run.then(forget, forget);
    return run;
  }

  /** The thread's metadata is read anew by the next listing. */
  function forgetHistory(id: string): void {
    const known = facts.get(id);
    if (known) facts.set(id, { ...known, historyId: undefined });
  }

  /**
   * Sends one thread's change with its optimistic effect and rollback. Answers
   * whether the server took the change; undefined when there was none to make.
   */
  function triage(
    id: string,
    plan: TriagePlan,
    verb: string,
    send: (client: MailClient) => Promise<void>,
  ): { settled: Promise<boolean> } | undefined {
    if (plan.outcome === "unchanged") return undefined;
    const label = activeLabel.value;
    const counted = changeUnread(id, { leaves: plan.change === "trash" ? "all" : plan.change === "none" ? [] : plan.change });
    forgetHistory(id);
    // Where the row stood in each list it leaves, to put it back if the server refuses.
    const leftFrom = new Map<string, { row: ThreadSummary; index: number }>();
    for (const [cachedLabel, list] of listCache) {
      if (!listLoses(plan, cachedLabel) || (plan.outcome !== "leaves" && cachedLabel === label)) continue;
      const index = list.findIndex((row) => row.id === id);
      if (index < 0) continue;
      leftFrom.set(cachedLabel, { row: list[index], index });
      setList(cachedLabel, list.filter((row) => row.id !== id));
    }
    const change = removals.begin(id, plan);
    let mark: number | undefined;
    if (plan.outcome === "staysArchived") {
      mark = archiveMarks.begin(id, true);
      archivedHere.add(id);
      replaceRow(id, (row) => (row.archived ? row : { ...row, archived: true }));
    }
    threadCache.delete(id);
    const settled = enqueue(id, () => withClient(send)).then(
      () => {
        removals.confirm(id, change);
        if (mark !== undefined) archiveMarks.confirm(id, mark);
        counted.confirm();
        return true;
      },
      (failure) => {
        removals.abandon(id, change);
        counted.cancel();
        if (mark !== undefined) {
          archiveMarks.abandon(id, mark);
          archivedHere.delete(id);
          replaceRow(id, (row) => {
            if (!row.archived) return row;
            const { archived: _archived, ...rest } = row;
            return rest;
          });
        }
        for (const [cachedLabel, { row, index }] of leftFrom) {
          const list = listCache.get(cachedLabel) ?? EMPTY_ROWS;
          if (list.some((other) => other.id === id)) continue;
          setList(cachedLabel, [...list.slice(0, index), row, ...list.slice(index)]);
        }
        showNotice(`Couldn't ${verb} — ${actionFailureReason(failure)}`);
        return false;
      },
    );
    scheduleQuietRefresh();
    return { settled };
  }

  /**
   * One receipt for a change made to several threads: the rows it took out of
   * the list shown, at their places in `before`, and settled when all are.
   */
  function receiptOf(
    ids: readonly string[],
    change: LabelChange,
    before: readonly ThreadSummary[],
    sent: readonly ({ settled: Promise<boolean> } | undefined)[],
  ): ChangeReceipt | undefined {
    const made = ids.filter((_, index) => sent[index] !== undefined);
    if (made.length === 0) return undefined;
    const after = new Set(threads.peek().map((row) => row.id));
    const wanted = new Set(made);
    const removed = before.flatMap((row, index) => (wanted.has(row.id) && !after.has(row.id) ? [{ row, index }] : []));
    const settled = Promise.all(sent.map((one) => one?.settled ?? true)).then((all) => all.every(Boolean));
    return { ids: made, change, label: activeLabel.value, removed, settled };
  }

  /** Runs a change on each thread in one batch of signal writes and hands back its receipt. */
  function changeEach(
    ids: readonly string[],
    change: LabelChange,
    one: (id: string) => { settled: Promise<boolean> } | undefined,
  ): ChangeReceipt | undefined {
    const before = threads.peek();
    return batch(() => receiptOf(ids, change, before, ids.map(one)));
  }

  function noteLabels(id: string, change: LabelChange): void {
    const known = facts.get(id);
    if (!known) return;
    const labelIds = [...known.labelIds.filter((label) => !change.remove.includes(label)), ...change.add.filter((label) => !known.labelIds.includes(label))];
    facts.set(id, { ...known, labelIds, inInbox: labelIds.includes("INBOX") });
  }

  function archiveOne(id: string) {
    const plan = archivePlan(activeLabel.value, labels.value);
    const removed = Array.isArray(plan.change) ? plan.change : [];
    const sent = triage(id, plan, "archive", (client) => client.removeLabels(id, removed));
    if (sent) noteLabels(id, { add: [], remove: removed });
    return sent;
  }

  // Gmail's trash takes these off a thread as well, and its untrash does not put them back.
  const TAKEN_BY_TRASH = ["INBOX", "SPAM"];

  function trashEach(ids: readonly string[]): ChangeReceipt | undefined {
    const alsoTaken = new Map(ids.map((id) => [id, TAKEN_BY_TRASH.filter((label) => facts.get(id)?.labelIds.includes(label))]));
    const receipt = changeEach(ids, { add: ["TRASH"], remove: [] }, trashOne);
    return receipt && { ...receipt, alsoTaken };
  }

  function trashOne(id: string) {
    const sent = triage(id, trashPlan(activeLabel.value), "move to Trash", (client) => client.trashThread(id));
    if (sent) noteLabels(id, { add: ["TRASH"], remove: [] });
    return sent;
  }

  const FLAG_LABELS = ["UNREAD", "STARRED"];

  /** A change of UNREAD or STARRED: the row shows it at once; the ledger keeps it through refreshes. */
  function flagOne(id: string, flag: string, on: boolean): { settled: Promise<boolean> } {
    const unreadFlag = flag === "UNREAD";
    const field = unreadFlag ? "unread" : "starred";
    const showing = (value: boolean) => (row: ThreadSummary) => (row[field] === value ? row : { ...row, [field]: value });
    // Counted before the row shows the change: the count moves by what the row was.
    const counted = unreadFlag ? changeUnread(id, { unread: on }) : undefined;
    replaceRow(id, showing(on));
    const verb = `${on ? "mark" : "unmark"} as ${field}`;
    const settled = sendFlag(
      id,
      unreadFlag ? reads : stars,
      on,
      (client) => client.modifyLabels(id, on ? [flag] : [], on ? [] : [flag]),
      (failure) => {
        // The server kept what it had: show that again, unless a later change already did.
        replaceRow(id, (row) => (row[field] === on ? showing(!on)(row) : row));
        showNotice(`Couldn't ${verb} — ${actionFailureReason(failure)}`);
      },
      counted,
    );
    noteLabels(id, on ? { add: [flag], remove: [] } : { add: [], remove: [flag] });
    return { settled };
  }


  function changeOne(id: string, change: LabelChange, verb: string) {
    const flags = FLAG_LABELS.flatMap((flag) =>
      change.add.includes(flag) ? [flagOne(id, flag, true)] : change.remove.includes(flag) ? [flagOne(id, flag, false)] : [],
    );
    const rest: LabelChange = {
      add: change.add.filter((label) => !FLAG_LABELS.includes(label)),
      remove: change.remove.filter((label) => !FLAG_LABELS.includes(label)),
    };
    let labelled: { settled: Promise<boolean> } | undefined;
    if (!isEmptyChange(rest)) {
      labelled = triage(id, labelChangePlan(activeLabel.value, rest), verb, (client) => sendLabelChange(client, id, rest));
      noteLabels(id, rest);
      // Back in the Inbox by an undo: no archived mark, whatever was noted before.
      if (rest.add.includes("INBOX")) {
        archivedHere.delete(id);
        archiveMarks.begin(id, false);
      }
    }
    const all = [...flags, ...(labelled ? [labelled] : [])];
    if (all.length === 0) return undefined;
    return { settled: Promise.all(all.map((one) => one.settled)).then((each) => each.every(Boolean)) };
  }

  function sendLabelChange(client: MailClient, id: string, change: LabelChange): Promise<void> {
    // Trash has calls of its own; the rest goes in one modify.
    if (change.add.includes("TRASH")) return client.trashThread(id);
    const rest = { add: change.add, remove: change.remove.filter((label) => label !== "TRASH") };
    const untrash = change.remove.includes("TRASH") ? client.untrashThread(id) : Promise.resolve();
    return untrash.then(() => (isEmptyChange(rest) ? undefined : client.modifyLabels(id, rest.add, rest.remove)));
  }

  function changeLabels(ids: readonly string[], wanted: LabelChange): ChangeReceipt | undefined {
    const change = normalizeChange(wanted);
    if (isEmptyChange(change)) return undefined;
    return changeEach(ids, change, (id) => changeOne(id, change, "change labels"));
  }

  /** Puts the rows a change took out back where they stood, then sends the inverse change. */
  async function revertChange(receipt: ChangeReceipt): Promise<void> {
    const inverse = inverseChange(receipt.change);
    const inverseFor = (id: string): LabelChange => {
      const taken = receipt.alsoTaken?.get(id) ?? [];
      return taken.length === 0 ? inverse : { add: [...inverse.add, ...taken], remove: inverse.remove };
    };
    const back = batch(() => {
      const sent = receipt.ids.map((id) => changeOne(id, inverseFor(id), "undo"));
      const list = (listCache.get(receipt.label) ?? EMPTY_ROWS).slice();
      for (const { row, index } of receipt.removed) {
        if (list.some((other) => other.id === row.id)) continue;
        list.splice(Math.min(index, list.length), 0, row);
      }
      setList(receipt.label, list);
      for (const { row } of receipt.removed) holdRestored(row.id, receipt.label, sent[receipt.ids.indexOf(row.id)]);
      return sent;
    });
    const results = await Promise.all(back.map((one) => one?.settled ?? Promise.resolve(true)));
    if (!results.every(Boolean)) throw new Error(notice.peek() ?? "check your connection");
  }

  /** Keeps a row put back into `label` through lists fetched before its undo reached the server. */
  function holdRestored(id: string, label: string, sent: { settled: Promise<boolean> } | undefined): void {
    const change = restorations.begin(id, label);
    void (sent?.settled ?? Promise.resolve(true)).then((taken) =>
      taken ? restorations.confirm(id, change) : restorations.abandon(id, change),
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

  function sendFlag(
    id: string,
    ledger: typeof stars,
    value: boolean,
    send: (client: MailClient) => Promise<void>,
    onFailure?: (failure: unknown) => void,
    counted?: UnreadCountChange,
  ): Promise<boolean> {
    forgetHistory(id);
    const change = ledger.begin(id, value);
    return enqueue(id, () => withClient(send)).then(
      () => {
        ledger.confirm(id, change);
        counted?.confirm();
        return true;
      },
      (failure) => {
        counted?.cancel();
        const latest = ledger.isPending(id);
        ledger.abandon(id, change);
        if (latest && !ledger.isPending(id)) onFailure?.(failure);
        return false;
      },
    );
  }

  function markAsRead(id: string): void {
    const counted = changeUnread(id, { unread: false });
    replaceRow(id, (row) => (row.unread ? { ...row, unread: false } : row));
    // Sent also for a row already read or not listed (a thread opened from search).
    sendFlag(id, reads, false, (client) => client.markAsRead(id), undefined, counted);
  }

  function toggleStar(id: string): void {
    const before = replaceRow(id, (row) => ({ ...row, starred: !row.starred }));
    if (!before) return;
    const starred = !before.starred;
    sendFlag(
      id,
      stars,
      starred,
      (client) => (starred ? client.starThread(id) : client.unstarThread(id)),
      (failure) => {
        // The server kept what it had: show that again.
        replaceRow(id, (row) => (row.starred === starred ? { ...row, starred: !starred } : row));
        showNotice(`Couldn't ${starred ? "star" : "unstar"} — ${actionFailureReason(failure)}`);
      },
    );
  }

  function isStale(thread: GmailThread): boolean {
    const known = facts.get(thread.id);
    return known !== undefined && known.lastMessageId !== "" && known.lastMessageId !== lastMessageId(thread);
  }

  async function getThread(id: string, force = false, preview?: ThreadPreviewWish): Promise<GmailThread> {
    const cached = threadCache.get(id);
    if (cached && !force && !isStale(cached)) return cached;
    const known = facts.get(id);
    // A thread the listing did not see may hold anything: its answer is read for a preview too.
    if (preview && (!known || known.largest > preview.longerThan)) {
      const later = known?.known ? laterIds(known.known, preview.longerThan) : [];
      const request: ThreadPreviewRequest = {
        exactChars: preview.exactChars,
        longerThan: preview.longerThan,
        ...(known?.known ? { known: known.known } : {}),
        ...(later.length > 0 ? { later: { ids: later, messages: readMessages(later) } } : {}),
      };
      const stop = new AbortController();
      const answer = await withClient((client) => client.getThreadStart(id, request, stop.signal));
      if (isThreadPreview(answer)) {
        tooLarge.add(id);
        return wholeAfterPreview(id, answer, preview, stop);
      }
      cacheThread(id, answer);
      return answer;
    }
    const thread = await withClient((client) => client.getThread(id));
    cacheThread(id, thread);
    return thread;
  }

  /** Messages read on their own, beside their thread's answer. */
  function readMessages(ids: readonly string[]): Promise<GmailMessage[]> {
    const messages = Promise.all(ids.map((id) => withClient((client) => client.getMessage(id))));
    // Heard only if the thread's first screen comes before its answer's end.
    messages.catch(() => {});
    return messages;
  }

  /** After a preview the thread is read whole only once the reader wants the rest. */
  async function wholeAfterPreview(id: string, preview: ThreadPreview, wish: ThreadPreviewWish, stop: AbortController): Promise<GmailThread> {
    wish.show(preview);
    const wanted = wish.rest.then((yes) => (yes ? "whole" : "closed"));
    let outcome: "whole" | "closed" | GmailThread;
    try {
      const completed = completePreview(id, preview, wish, stop.signal).then((now): Promise<typeof outcome> | typeof outcome => now ?? wanted);
      outcome = await Promise.race<typeof outcome>([wanted, completed]);
    } finally {
      // Read whole, or not at all: the read that completes the preview is of no more use.
      stop.abort();
    }
    if (outcome === "closed") throw new Error(PREVIEW_CLOSED);
    return outcome === "whole" ? getThread(id, true) : outcome;
  }

  /**
   * What the answer left unread at the first screen, once that is drawn: a
   * thread changed from the one previewed since the listing (its metadata, a
   * small answer, says) is to be read whole ("whole"); a message whose later
   * parts are unknown has its answer read again to its end, its large bodies
   * dropped as they pass, and that preview shown (or the thread given, should
   * nothing be large now). Undefined when nothing more is to be done.
   */
  async function completePreview(id: string, preview: ThreadPreview, wish: ThreadPreviewWish, stop: AbortSignal): Promise<"whole" | GmailThread | undefined> {
    if (preview.unread === "messages") {
      const previewed = (preview.thread.messages ?? []).map((message) => message.id).join(" ");
      const thread = await withClient((client) => client.getThreadMetadata(id)).catch(() => undefined);
      return thread && (thread.messages ?? []).map((message) => message.id).join(" ") !== previewed ? "whole" : undefined;
    }
    if (preview.unread !== "parts") return undefined;
    // Not once the whole is wanted, or the reader closed, before the first screen was drawn.
    const drawnFirst = await Promise.race([wish.drawn.then(() => true), wish.rest.then(() => false)]);
    if (!drawnFirst || stop.aborted) return undefined;
    const request = { exactChars: wish.exactChars, longerThan: wish.longerThan };
    const answer = await withClient((client) => client.getThreadStart(id, request, stop));
    if (!isThreadPreview(answer)) return answer;
    wish.show(answer);
    return undefined;
  }

  function cacheThread(id: string, thread: GmailThread): void {
    if (threadSize(thread) <= CACHED_THREAD_MAX_BYTES) threadCache.set(id, thread);
    else tooLarge.add(id);
  }

  function prefetchThread(id: string): void {
    const cached = threadCache.get(id);
    if ((cached && !isStale(cached)) || prefetching.has(id) || tooLarge.has(id)) return;
    // Read ahead only what the cache would keep.
    if ((facts.get(id)?.largest ?? 0) > CACHED_THREAD_MAX_BYTES) return;
    prefetching.add(id);
    withClient((client) => client.getThread(id)).then(
      (thread) => {
        cacheThread(id, thread);
        prefetching.delete(id);
      },
      () => prefetching.delete(id),
    );
  }

  // The sent mail is read once per session, when a recipient field first asks.
  let sentAddresses: Promise<Map<string, Address>> | undefined;
  async function knownAddresses(): Promise<ReadonlyMap<string, Address>> {
    sentAddresses ??= withClient((client) => client.getSentRecipients()).then(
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

  function setActiveLabel(label: string): void {
    if (label === activeLabel.value) return;
    batch(() => {
      activeLabel.value = label;
      // The paging state belonged to the label left behind.
      setNextPage(undefined);
      loadingMore.value = false;
      // Never show one label's rows under another's name while loading.
      if (!listCache.has(label)) threads.value = EMPTY_ROWS;
    });
    void fetchThreads();
  }

  function loadLabels(): void {
    withClient(async (client) => {
      labels.value = await client.listLabels();
      // The counts of the user's labels can be asked for once their ids are known.
      await refreshUnreadCounts(client);
    }).catch(() => {});
  }

  function loadProfile(): void {
    withClient(async (client) => {
      const [answer, aliases] = await Promise.allSettled([client.getUserProfile(), client.listSendAs()]);
      // Without the aliases only the profile's address counts as the user's.
      if (aliases.status === "fulfilled") sendAs.value = aliases.value;
      if (answer.status === "rejected") throw answer.reason;
      profile.value = answer.value;
    }).catch(() => {});
  }

  const stopWatch = watchMailbox(
    deps,
    computed(() => profile.value?.email ?? ""),
    () => {
      if (quietRun?.view === listView) changedDuringRefresh = true;
      else void quietRefresh();
    },
  );

  const win = deps.window ?? (typeof window !== "undefined" ? window : undefined);
  const doc = deps.document ?? (typeof document !== "undefined" ? document : undefined);
  const onFocus = () => {
    if (access.connection.peek() === "offline") access.retryNow();
    else void quietRefresh();
  };
  const onVisibility = () => {
    if (doc?.visibilityState === "visible") onFocus();
  };
  win?.addEventListener("focus", onFocus);
  doc?.addEventListener("visibilitychange", onVisibility);
  const interval = setInterval(() => void quietRefresh(), QUIET_REFRESH_INTERVAL_MS);
  const subscriptions: (() => void)[] = [];
  const subscribe: Listen = (event, handler) => {
    const subscribing = deps.listen(event, handler);
    subscribing.then(
      (stop) => {
        if (disposed) stop();
        else subscriptions.push(stop);
      },
      () => {},
    );
    return subscribing;
  };
  void subscribe("network-changed", (event) => {
    if (event.payload) access.retryNow();
  });
  // The watcher learnt before any Gmail call that the grant is gone.
  void subscribe("session-expired", () => {
    if (!disposed) deps.onSessionExpired?.();
  });

  void fetchThreads();
  loadLabels();
  loadProfile();

  function dispose(): void {
    if (disposed) return;
    disposed = true;
    if (refreshTimer !== undefined) clearTimeout(refreshTimer);
    refreshTimer = undefined;
    if (noticeTimer !== undefined) clearTimeout(noticeTimer);
    clearInterval(interval);
    win?.removeEventListener("focus", onFocus);
    doc?.removeEventListener("visibilitychange", onVisibility);
    for (const stop of subscriptions.splice(0)) stop();
    access.dispose();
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
    connection: access.connection,
    refreshing,
    notice,
    unreadCounts: unread.counts,
    setActiveLabel,
    fetchThreads,
    fetchMore,
    quietRefresh,
    archiveThread: (id) => void archiveOne(id),
    trashThread: (id) => void trashOne(id),
    archiveThreads: (ids) => {
      const plan = archivePlan(activeLabel.value, labels.value);
      const change = { add: [], remove: Array.isArray(plan.change) ? plan.change : [] };
      return changeEach(ids, change, archiveOne);
    },
    trashThreads: trashEach,
    changeLabels,
    revertChange,
    labelIdsOf: (id) => facts.get(id)?.labelIds ?? [],
    createLabel: async (name) => {
      const created = await withClient((client) => client.createLabel(name));
      labels.value = [...labels.value.filter((label) => label.id !== created.id), created];
      return created;
    },
    markAsRead,
    toggleStar,
    sendMessage: (to, subject, body, copies) => withClient((client) => client.sendMessage(to, subject, body, copies)),
    sendReply: (threadId: string, reply: ReplyFields, body: string) =>
      withClient((client) => client.sendReply(threadId, reply, body)),
    sendMimeMessage: (message, threadId) => withClient((client) => client.sendMimeMessage(message, threadId)),
    getAttachment: (messageId, attachmentId) => withClient((client) => client.getAttachment(messageId, attachmentId)),
    knownAddresses,
    drafts: {
      create: (message, threadId) => withClient((client) => client.createDraft(message, threadId)),
      update: (id, message, threadId) => withClient((client) => client.updateDraft(id, message, threadId)),
      send: (id, message, threadId) => withClient((client) => client.sendDraft(id, message, threadId)),
      remove: (id) => withClient((client) => client.deleteDraft(id)),
      findSent: (messageId) => withClient((client) => client.isInSent(messageId)),
      findSaved: (messageId) => withClient((client) => client.findDraftByMessageId(messageId)),
    },
    findDraft: async (messageId) => {
      try {
        return (await withClient((client) => client.listDrafts())).find((draft) => draft.messageId === messageId)?.id;
      } catch {
        return undefined;
      }
    },
    getThread,
    learnThread,
    getCachedThread: (id) => threadCache.get(id),
    isStale,
    prefetchThread,
    dispose,
  };
}
