// The page's model of the mailbox while signed in: the rows of the active
// label, labels and profile, caches per label and per thread, the quiet
// refresh that merges the server's first page without moving rows, and the
// optimistic triage actions.

import type { ReadonlySignal } from "@preact/signals";
import type { Invoke, Listen } from "../bridge/commands";
import type { GmailLabel, GmailThread, UserProfile } from "./gmail";
import type { FetchLike } from "./mailClient";
import type { Sender } from "./messages";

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

export function createThreadListStore(deps: ThreadListStoreDeps): ThreadListStore {
  // FIXME: the implementation lands in the next commit; this fixes the shape views code against.
  void deps;
  throw new Error("createThreadListStore: not implemented yet");
}
