// Test doubles for the page's services: a recording bridge, a thread list store
// over plain signals, storage and media queries in memory.
import { signal } from "@preact/signals";
import type { ChangeReceipt } from "../data/threadChanges";
import type { LabelChange } from "../data/labelChange";
import type { CommandName, EventName, HostEvent, Invoke, Listen } from "../bridge/commands";
import type { GmailLabel, GmailThread, UserProfile } from "../data/gmail";
import type { ThreadListStore, ThreadSummary } from "../data/threadListStore";
import type { Address } from "../data/mime/addresses";
import type { MailboxViews } from "../ui/mailboxViews";
import type { PageServices } from "../ui/services";

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

/** A bridge whose answers the test gives, one pending call at a time per command. */
export class FakeBridge {
  calls: { name: CommandName; args: unknown }[] = [];
  pending = new Map<CommandName, Deferred<unknown>[]>();
  handlers = new Map<string, Set<(event: HostEvent<EventName>) => void>>();
  autoAnswer = new Map<CommandName, () => unknown>();

  invoke: Invoke = ((name: CommandName, args?: unknown) => {
    this.calls.push({ name, args });
    const auto = this.autoAnswer.get(name);
    if (auto) {
      try {
        return Promise.resolve(auto());
      } catch (error) {
        return Promise.reject(error);
      }
    }
    const call = deferred<unknown>();
    const list = this.pending.get(name) ?? [];
    list.push(call);
    this.pending.set(name, list);
    return call.promise;
  }) as Invoke;

  listen: Listen = ((event: EventName, handler: (event: HostEvent<EventName>) => void) => {
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    set.add(handler);
    return Promise.resolve(() => set!.delete(handler));
  }) as Listen;

  answer(name: CommandName, value: unknown): void {
    const call = this.pending.get(name)?.shift();
    if (!call) throw new Error(`no pending ${name}`);
    call.resolve(value);
  }

  fail(name: CommandName, reason: string): void {
    const call = this.pending.get(name)?.shift();
    if (!call) throw new Error(`no pending ${name}`);
    call.reject(reason);
  }

  emit<E extends EventName>(event: E, payload: HostEvent<E>["payload"]): void {
    for (const handler of this.handlers.get(event) ?? []) handler({ event, payload, id: 1 } as HostEvent<EventName>);
  }

  names(): CommandName[] {
    return this.calls.map((call) => call.name);
  }
}

export function row(id: string, fields: Partial<ThreadSummary> = {}): ThreadSummary {
  return {
    id,
    subject: `Subject ${id}`,
    sender: { name: `Sender ${id}`, email: `${id}@example.com` },
    snippet: `Snippet ${id}`,
    date: new Date(),
    unread: false,
    starred: false,
    ...fields,
  };
}

export type StoreCall = [string, ...unknown[]];

/** The thread list store's observable fields as plain signals; actions are recorded. */
export function fakeStore(initial: readonly ThreadSummary[] = []) {
  const calls: StoreCall[] = [];
  const threads = signal<readonly ThreadSummary[]>(initial);
  const labels = signal<readonly GmailLabel[]>([]);
  const profile = signal<UserProfile | null>(null);
  const ownAddresses = signal<readonly string[]>([]);
  const activeLabel = signal("INBOX");
  const loading = signal(false);
  const loadingMore = signal(false);
  const hasMore = signal(false);
  const error = signal<string | null>(null);
  const unreadCounts = signal<ReadonlyMap<string, number>>(new Map());
  const connection = signal<"online" | "offline">("online");
  const refreshing = signal(false);
  const notice = signal<string | null>(null);
  const remove = (id: string) => {
    threads.value = threads.value.filter((thread) => thread.id !== id);
  };
  let sendResult: () => Promise<void> = () => Promise.resolve();
  let draftSaveFailure: Error | undefined;
  const attachmentData = new Map<string, string>();
  const addressBook = new Map<string, Address>();
  const draftIds = new Map<string, string>();
  // Archive and trash as the real store does them: each thread is one call, its row leaves.
  const receipt = (ids: readonly string[], change: LabelChange, call: string): ChangeReceipt => {
    const shown = threads.peek();
    const removed = shown.flatMap((row, index) => (ids.includes(row.id) ? [{ row, index }] : []));
    for (const id of ids) {
      calls.push([call, id]);
      remove(id);
    }
    return { ids, change, label: activeLabel.peek(), removed, settled: Promise.resolve(true) };
  };
  const store: ThreadListStore = {
    threads,
    labels,
    profile,
    ownAddresses,
    activeLabel,
    loading,
    loadingMore,
    hasMore,
    error,
    unreadCounts,
    connection,
    refreshing,
    notice,
    setActiveLabel: (label) => {
      calls.push(["setActiveLabel", label]);
      activeLabel.value = label;
    },
    fetchThreads: async () => void calls.push(["fetchThreads"]),
    fetchMore: async () => void calls.push(["fetchMore"]),
    quietRefresh: async () => void calls.push(["quietRefresh"]),
    archiveThread: (id) => {
      calls.push(["archiveThread", id]);
      remove(id);
    },
    trashThread: (id) => {
      calls.push(["trashThread", id]);
      remove(id);
    },
    archiveThreads: (ids) => receipt(ids, { add: [], remove: ["INBOX"] }, "archiveThread"),
    trashThreads: (ids) => receipt(ids, { add: ["TRASH"], remove: [] }, "trashThread"),
    changeLabels: (ids, change) => {
      calls.push(["changeLabels", ids.join(","), change]);
      return { ids, change, label: activeLabel.peek(), removed: [], settled: Promise.resolve(true) };
    },
    revertChange: async (done) => {
      calls.push(["revertChange", done.ids.join(",")]);
      const list = threads.peek().slice();
      for (const place of done.removed) list.splice(place.index, 0, place.row);
      threads.value = list;
    },
    labelIdsOf: () => [],
    createLabel: async (name) => {
      calls.push(["createLabel", name]);
      const label: GmailLabel = { id: `Label_${name}`, name, type: "user" };
      labels.value = [...labels.peek(), label];
      return label;
    },
    markAsRead: (id) => void calls.push(["markAsRead", id]),
    toggleStar: (id) => void calls.push(["toggleStar", id]),
    sendMessage: (to, subject, body, copies) => {
      calls.push(copies ? ["sendMessage", to, subject, body, copies] : ["sendMessage", to, subject, body]);
      return sendResult();
    },
    sendReply: async (...args) => void calls.push(["sendReply", ...args]),
    sendMimeMessage: (message, threadId) => {
      calls.push(threadId === undefined ? ["sendMimeMessage", message] : ["sendMimeMessage", message, threadId]);
      return sendResult();
    },
    knownAddresses: async () => addressBook,
    drafts: {
      create: async (message, threadId) => {
        calls.push(["createDraft", message, threadId]);
        if (draftSaveFailure) throw draftSaveFailure;
        return { id: `r${calls.length}`, messageId: "dm", threadId: threadId ?? "" };
      },
      update: async (id, message, threadId) => {
        calls.push(["updateDraft", id, message, threadId]);
        if (draftSaveFailure) throw draftSaveFailure;
        return { id, messageId: "dm", threadId: threadId ?? "" };
      },
      send: (id, message, threadId) => {
        calls.push(["sendDraft", id, message, threadId]);
        return sendResult();
      },
      remove: async (id) => void calls.push(["removeDraft", id]),
      findSent: async (messageId) => (calls.push(["findSent", messageId]), false),
      findSaved: async (messageId) => void calls.push(["findSaved", messageId]),
    },
    findDraft: async (messageId) => draftIds.get(messageId),
    getAttachment: async (messageId, attachmentId) => {
      calls.push(["getAttachment", messageId, attachmentId]);
      return attachmentData.get(attachmentId) ?? "";
    },
    getThread: async (id) => ({ id, messages: [] }) as GmailThread,
    learnThread: () => undefined,
    getCachedThread: () => undefined,
    isStale: () => false,
    prefetchThread: (id) => void calls.push(["prefetchThread", id]),
    dispose: () => void calls.push(["dispose"]),
  };
  return {
    store,
    calls,
    threads,
    labels,
    profile,
    ownAddresses,
    activeLabel,
    loading,
    loadingMore,
    hasMore,
    error,
    attachmentData,
    addressBook,
    draftIds,
    connection,
    refreshing,
    notice,
    setSendResult: (result: () => Promise<void>) => (sendResult = result),
    /** Every draft save fails with `failure` from now on; none to let them through again. */
    setDraftSaveFailure: (failure: Error | undefined) => (draftSaveFailure = failure),
    callsOf: (name: string) => calls.filter((call) => call[0] === name),
  };
}

export class MemoryStorage {
  items = new Map<string, string>();
  writes = 0;
  failWrites = false;
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.failWrites) throw new Error("QuotaExceededError");
    this.writes++;
    this.items.set(key, value);
  }
  removeItem(key: string): void {
    this.items.delete(key);
  }
}

/** One media query whose answer the test flips. */
export class FakeMediaQuery {
  matches: boolean;
  listeners = new Set<(event: { matches: boolean }) => void>();
  constructor(matches: boolean) {
    this.matches = matches;
  }
  addEventListener(_type: string, listener: (event: { matches: boolean }) => void): void {
    this.listeners.add(listener);
  }
  removeEventListener(_type: string, listener: (event: { matches: boolean }) => void): void {
    this.listeners.delete(listener);
  }
  set(matches: boolean): void {
    this.matches = matches;
    for (const listener of [...this.listeners]) listener({ matches });
  }
}

export function fakeServices(overrides: Partial<PageServices> & { store?: ThreadListStore } = {}) {
  const bridge = new FakeBridge();
  const media = new FakeMediaQuery(true);
  const storage = new MemoryStorage();
  const root = document.createElement("html");
  const confirmations: string[] = [];
  let confirmAnswer = true;
  const stores: ThreadListStore[] = [];
  const views: MailboxViews = {};
  const services: PageServices = {
    invoke: bridge.invoke,
    listen: bridge.listen,
    crypto: globalThis.crypto,
    storage,
    matchMedia: () => media as unknown as MediaQueryList,
    root,
    search: async () => [],
    windowFocused: () => true,
    confirm: (message) => {
      confirmations.push(message);
      return confirmAnswer;
    },
    createThreadListStore: () => {
      const store = overrides.store ?? fakeStore().store;
      stores.push(store);
      return store;
    },
    views,
    ...overrides,
  };
  return {
    services,
    bridge,
    media,
    storage,
    root,
    confirmations,
    stores,
    setConfirmAnswer: (answer: boolean) => (confirmAnswer = answer),
  };
}
