// The one in-memory account behind every face of the fake: labels, messages grouped into
// threads, and the inbox's IMAP view (sequence numbers, flags, change notifications).

import {
  type Header,
  type MimePart,
  addressesOf,
  headerValue,
  parseMessage,
  plainTextOf,
  serializeMessage,
} from "./mime";

export type { Header, MimePart } from "./mime";

export interface Label {
  id: string;
  name: string;
  type: "system" | "user";
  messageListVisibility?: "show" | "hide";
  labelListVisibility?: "labelShow" | "labelShowIfUnread" | "labelHide";
  color?: { textColor: string; backgroundColor: string };
}

export interface Message {
  id: string;
  threadId: string;
  labelIds: string[];
  // Milliseconds since the epoch, as Gmail's internalDate.
  internalDate: number;
  historyId: number;
  payload: MimePart;
  // The RFC 5322 text as stored, CR LF line ends.
  raw: string;
  snippet: string;
  // Order of arrival in INBOX: IMAP sequence numbers follow it. Zero when not in INBOX.
  inboxUid: number;
}

export interface Thread {
  id: string;
  messages: Message[];
}

export type InboxChange =
  | { kind: "exists"; count: number }
  | { kind: "expunge"; seq: number }
  | { kind: "flags"; seq: number; flags: string[] };

export interface Attachment {
  filename: string;
  mimeType: string;
  data: Buffer;
}

export interface DeliverInput {
  from: string;
  to?: string;
  cc?: string;
  replyTo?: string;
  subject: string;
  text?: string;
  html?: string;
  // Milliseconds since the epoch or a date text; now when absent.
  date?: number | string;
  // Exactly these labels when given; otherwise INBOX, UNREAD and CATEGORY_PERSONAL.
  labelIds?: string[];
  // Joins this thread when given (it must exist).
  threadId?: string;
  messageId?: string;
  inReplyTo?: string;
  references?: string;
  headers?: Header[];
  attachments?: Attachment[];
}

export const SYSTEM_LABELS: Label[] = [
  { id: "CHAT", name: "CHAT", type: "system", messageListVisibility: "hide", labelListVisibility: "labelHide" },
  { id: "SENT", name: "SENT", type: "system" },
  { id: "INBOX", name: "INBOX", type: "system" },
  { id: "IMPORTANT", name: "IMPORTANT", type: "system" },
  { id: "TRASH", name: "TRASH", type: "system" },
  { id: "DRAFT", name: "DRAFT", type: "system" },
  { id: "SPAM", name: "SPAM", type: "system" },
  { id: "CATEGORY_FORUMS", name: "CATEGORY_FORUMS", type: "system" },
  { id: "CATEGORY_UPDATES", name: "CATEGORY_UPDATES", type: "system" },
  { id: "CATEGORY_PERSONAL", name: "CATEGORY_PERSONAL", type: "system" },
  { id: "CATEGORY_PROMOTIONS", name: "CATEGORY_PROMOTIONS", type: "system" },
  { id: "CATEGORY_SOCIAL", name: "CATEGORY_SOCIAL", type: "system" },
  { id: "STARRED", name: "STARRED", type: "system" },
  { id: "UNREAD", name: "UNREAD", type: "system" },
];

export class MailboxError extends Error {
  constructor(
    readonly status: 400 | 404,
    message: string,
  ) {
    super(message);
  }
}

// IMAP flags of a message as Gmail's IMAP server shows them.
export function imapFlags(message: Message): string[] {
  const flags: string[] = [];
  if (!message.labelIds.includes("UNREAD")) flags.push("\\Seen");
  if (message.labelIds.includes("STARRED")) flags.push("\\Flagged");
  return flags;
}

// Gmail's snippets are plain text with HTML special characters escaped.
export function snippetOf(part: MimePart): string {
  const text = plainTextOf(part).replace(/\s+/g, " ").trim();
  const cut = text.length > 200 ? text.slice(0, 200).replace(/\s+\S*$/, "") : text;
  return cut
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

export interface MailboxOptions {
  email: string;
  name: string;
  now?: () => number;
}

// A send-as address besides the account's own (settings.sendAs).
export interface SendAsAlias {
  email: string;
  name: string;
}

export class Mailbox {
  readonly email: string;
  readonly name: string;
  private readonly now: () => number;
  private labels = new Map<string, Label>();
  private messages = new Map<string, Message>();
  private nextUserLabel = 1;
  private idCounter = 0;
  private uidCounter = 0;
  private history = 1000;
  private inboxListeners = new Set<(change: InboxChange) => void>();
  private mutationDepth = 0;
  private inboxBefore: Array<{ id: string; flags: string }> | null = null;
  private aliases: SendAsAlias[] = [];
  // Draft id to the id of the message that holds its current content.
  private drafts = new Map<string, string>();
  private nextDraft = 1;

  constructor(options: MailboxOptions) {
    this.email = options.email;
    this.name = options.name;
    this.now = options.now ?? Date.now;
    this.clear();
  }

  // Empties the account (system labels only). Inbox listeners hear the expunges.
  clear(): void {
    this.mutate(() => {
      this.labels = new Map(SYSTEM_LABELS.map((l) => [l.id, { ...l }]));
      this.messages = new Map();
      this.nextUserLabel = 1;
      this.idCounter = 0;
      this.aliases = [];
      this.drafts = new Map();
      this.nextDraft = 1;
    });
  }

  // drafts.create: the content becomes a message labelled DRAFT, in the thread when one is named.
  createDraft(raw: Buffer, threadId?: string): { id: string; message: Message } {
    const id = `r${String(7_000_000_000 + this.nextDraft++)}`;
    const message = this.insertRaw(raw, { labelIds: ["DRAFT"], ...(threadId ? { threadId } : {}) });
    this.drafts.set(id, message.id);
    return { id, message };
  }

  // drafts.update: Gmail replaces the draft's message with a new one of a new id.
  updateDraft(id: string, raw: Buffer, threadId?: string): { id: string; message: Message } {
    const old = this.draftMessage(id);
    if (!old) throw new MailboxError(404, "Requested entity was not found.");
    const message = this.insertRaw(raw, { labelIds: ["DRAFT"], ...(threadId ? { threadId } : {}) });
    this.mutate(() => this.messages.delete(old.id));
    this.drafts.set(id, message.id);
    return { id, message };
  }

  draftMessage(id: string): Message | undefined {
    const messageId = this.drafts.get(id);
    return messageId === undefined ? undefined : this.messages.get(messageId);
  }

  listDrafts(): Array<{ id: string; message: Message }> {
    return [...this.drafts.entries()]
      .map(([id, messageId]) => ({ id, message: this.messages.get(messageId)! }))
      .sort((a, b) => b.message.internalDate - a.message.internalDate);
  }

  deleteDraft(id: string): void {
    const message = this.draftMessage(id);
    if (!message) throw new MailboxError(404, "Requested entity was not found.");
    this.drafts.delete(id);
    this.mutate(() => this.messages.delete(message.id));
  }

  // drafts.send: the draft's message leaves DRAFT for SENT and the draft is gone, so a second send of it fails.
  takeDraft(id: string): Message {
    const message = this.draftMessage(id);
    if (!message) throw new MailboxError(404, "Requested entity was not found.");
    this.drafts.delete(id);
    this.mutate(() => this.messages.delete(message.id));
    return message;
  }

  // The account's own address first, as Gmail lists it, then the aliases.
  sendAs(): Array<SendAsAlias & { isPrimary: boolean }> {
    return [{ email: this.email, name: this.name, isPrimary: true }, ...this.aliases.map((a) => ({ ...a, isPrimary: false }))];
  }

  addSendAs(alias: SendAsAlias): void {
    if (!this.aliases.some((a) => a.email.toLowerCase() === alias.email.toLowerCase())) this.aliases.push({ ...alias });
  }

  listLabels(): Label[] {
    return [...this.labels.values()].map((l) => ({ ...l }));
  }

  label(id: string): Label | undefined {
    return this.labels.get(id);
  }

  labelByName(name: string): Label | undefined {
    const lower = name.toLowerCase();
    for (const l of this.labels.values()) if (l.name.toLowerCase() === lower) return l;
    return undefined;
  }

  createLabel(name: string, color?: Label["color"]): Label {
    const existing = this.labelByName(name);
    if (existing) return existing;
    const label: Label = {
      id: `Label_${this.nextUserLabel++}`,
      name,
      type: "user",
      messageListVisibility: "show",
      labelListVisibility: "labelShow",
      ...(color ? { color } : {}),
    };
    this.labels.set(label.id, label);
    return label;
  }

  message(id: string): Message | undefined {
    return this.messages.get(id);
  }

  thread(id: string): Thread | undefined {
    const messages = [...this.messages.values()].filter((m) => m.threadId === id);
    if (messages.length === 0) return undefined;
    messages.sort((a, b) => a.internalDate - b.internalDate || a.id.localeCompare(b.id));
    return { id, messages };
  }

  // Every thread, newest activity first, as Gmail lists them.
  threads(): Thread[] {
    const byThread = new Map<string, Message[]>();
    for (const m of this.messages.values()) {
      const list = byThread.get(m.threadId);
      if (list) list.push(m);
      else byThread.set(m.threadId, [m]);
    }
    const threads = [...byThread.entries()].map(([id, messages]) => {
      messages.sort((a, b) => a.internalDate - b.internalDate || a.id.localeCompare(b.id));
      return { id, messages };
    });
    const latest = (t: Thread) => t.messages[t.messages.length - 1]!.internalDate;
    threads.sort((a, b) => latest(b) - latest(a) || b.id.localeCompare(a.id));
    return threads;
  }

  // Gmail's counts of a label (labels.get). Outside the trash and spam labels, mail in the
  // trash or spam does not count; a thread is unread in a label when one of its messages
  // there is unread.
  labelCounts(id: string): { messagesTotal: number; messagesUnread: number; threadsTotal: number; threadsUnread: number } {
    const hidden = id === "TRASH" || id === "SPAM" ? [] : ["TRASH", "SPAM"];
    const counted = (m: Message) => m.labelIds.includes(id) && !hidden.some((h) => m.labelIds.includes(h));
    const messages = [...this.messages.values()].filter(counted);
    const unread = messages.filter((m) => m.labelIds.includes("UNREAD"));
    return {
      messagesTotal: messages.length,
      messagesUnread: unread.length,
      threadsTotal: new Set(messages.map((m) => m.threadId)).size,
      threadsUnread: new Set(unread.map((m) => m.threadId)).size,
    };
  }

  threadLabelIds(thread: Thread): string[] {
    const set = new Set<string>();
    for (const m of thread.messages) for (const l of m.labelIds) set.add(l);
    return [...set];
  }

  historyOf(thread: Thread): number {
    return Math.max(...thread.messages.map((m) => m.historyId));
  }

  // INBOX messages in IMAP sequence order (arrival in INBOX; seeded mail arrives by date).
  inboxMessages(): Message[] {
    return [...this.messages.values()]
      .filter((m) => m.labelIds.includes("INBOX"))
      .sort((a, b) => a.inboxUid - b.inboxUid);
  }

  onInboxChange(listener: (change: InboxChange) => void): () => void {
    this.inboxListeners.add(listener);
    return () => this.inboxListeners.delete(listener);
  }

  // A new message from outside, built from parts; goes through the same path as sent mail.
  deliver(input: DeliverInput): Message {
    const date = input.date === undefined ? this.now() : typeof input.date === "number" ? input.date : Date.parse(input.date);
    if (Number.isNaN(date)) throw new MailboxError(400, `Invalid date: ${String(input.date)}`);
    const raw = buildRawMessage({ ...input, date, messageId: input.messageId ?? this.makeMessageId(date) });
    return this.insertRaw(Buffer.from(raw, "utf8"), {
      labelIds: input.labelIds ?? ["INBOX", "UNREAD", "CATEGORY_PERSONAL"],
      ...(input.threadId ? { threadId: input.threadId } : {}),
      internalDate: date,
    });
  }

  // Stores a raw RFC 5322 message. The thread must exist when one is named.
  insertRaw(raw: Buffer, options: { labelIds: string[]; threadId?: string; internalDate?: number }): Message {
    for (const id of options.labelIds) {
      if (!this.labels.has(id)) throw new MailboxError(400, `Invalid label: ${id}`);
    }
    if (options.threadId && !this.thread(options.threadId)) {
      throw new MailboxError(404, "Requested entity was not found.");
    }
    const payload = parseMessage(raw);
    const dateHeader = headerValue(payload.headers, "Date");
    const internalDate = options.internalDate ?? (dateHeader && !Number.isNaN(Date.parse(dateHeader)) ? Date.parse(dateHeader) : this.now());
    const id = this.makeId(internalDate);
    let result!: Message;
    this.mutate(() => {
      result = {
        id,
        threadId: options.threadId ?? id,
        labelIds: [...new Set(options.labelIds)],
        internalDate,
        historyId: ++this.history,
        payload,
        raw: raw.toString("utf8"),
        snippet: snippetOf(payload),
        inboxUid: options.labelIds.includes("INBOX") ? ++this.uidCounter : 0,
      };
      this.messages.set(id, result);
    });
    return result;
  }

  // Adds and removes labels on messages; unknown labels are refused before anything changes.
  modifyMessages(ids: string[], add: string[] = [], remove: string[] = []): Message[] {
    for (const l of [...add, ...remove]) {
      if (!this.labels.has(l)) throw new MailboxError(400, `Invalid label: ${l}`);
    }
    const targets = ids.map((id) => {
      const m = this.messages.get(id);
      if (!m) throw new MailboxError(404, "Requested entity was not found.");
      return m;
    });
    this.mutate(() => {
      for (const m of targets) {
        const before = m.labelIds.join(",");
        const wasInbox = m.labelIds.includes("INBOX");
        const next = m.labelIds.filter((l) => !remove.includes(l));
        for (const l of add) if (!next.includes(l)) next.push(l);
        m.labelIds = next;
        if (!wasInbox && next.includes("INBOX")) m.inboxUid = ++this.uidCounter;
        if (!next.includes("INBOX")) m.inboxUid = 0;
        if (next.join(",") !== before) m.historyId = ++this.history;
      }
    });
    return targets;
  }

  modifyThread(threadId: string, add: string[] = [], remove: string[] = []): Thread {
    const thread = this.requireThread(threadId);
    this.modifyMessages(
      thread.messages.map((m) => m.id),
      add,
      remove,
    );
    return this.requireThread(threadId);
  }

  // Gmail's trash: TRASH on every message; INBOX and SPAM go.
  trashThread(threadId: string): Thread {
    return this.modifyThread(threadId, ["TRASH"], ["INBOX", "SPAM"]);
  }

  untrashThread(threadId: string): Thread {
    return this.modifyThread(threadId, [], ["TRASH"]);
  }

  trashMessage(id: string): Message {
    return this.modifyMessages([id], ["TRASH"], ["INBOX", "SPAM"])[0]!;
  }

  deleteThread(threadId: string): void {
    const thread = this.requireThread(threadId);
    this.mutate(() => {
      for (const m of thread.messages) this.messages.delete(m.id);
    });
  }

  // Seeded mail counts as having arrived in date order, as an old mailbox's would have.
  renumberInboxByDate(): void {
    const inbox = [...this.messages.values()].filter((m) => m.labelIds.includes("INBOX"));
    inbox.sort((a, b) => a.internalDate - b.internalDate || a.id.localeCompare(b.id));
    this.mutate(() => {
      for (const m of inbox) m.inboxUid = ++this.uidCounter;
    });
  }

  // Groups several changes into one round of inbox notifications.
  batch(fn: () => void): void {
    this.mutate(fn);
  }

  private requireThread(threadId: string): Thread {
    const thread = this.thread(threadId);
    if (!thread) throw new MailboxError(404, "Requested entity was not found.");
    return thread;
  }

  private makeId(internalDate: number): string {
    // Gmail's ids grow with time; the low bits keep ids made in one millisecond apart.
    const value = BigInt(Math.max(0, Math.floor(internalDate))) * 1048576n + BigInt(++this.idCounter & 0xfffff);
    let id = value.toString(16);
    while (this.messages.has(id)) id = (BigInt("0x" + id) + 1n).toString(16);
    return id;
  }

  makeMessageId(date: number): string {
    return `<${date.toString(36)}.${(this.idCounter + 1).toString(36)}@fake-google.test>`;
  }

  private inboxState(): Array<{ id: string; flags: string }> {
    return this.inboxMessages().map((m) => ({ id: m.id, flags: imapFlags(m).join(" ") }));
  }

  private mutate(fn: () => void): void {
    if (this.mutationDepth === 0) this.inboxBefore = this.inboxListeners.size > 0 ? this.inboxState() : null;
    this.mutationDepth++;
    try {
      fn();
    } finally {
      this.mutationDepth--;
      if (this.mutationDepth === 0 && this.inboxBefore) {
        const before = this.inboxBefore;
        this.inboxBefore = null;
        this.announce(before);
      }
    }
  }

  // Reports the difference of two inbox states as an IMAP server would: expunges from the
  // highest sequence number down (so each number is valid when sent), then the new count,
  // then flag changes under the new numbering.
  private announce(before: Array<{ id: string; flags: string }>): void {
    const after = this.inboxState();
    const afterIds = new Map(after.map((m, i) => [m.id, i]));
    const changes: InboxChange[] = [];
    for (let i = before.length - 1; i >= 0; i--) {
      if (!afterIds.has(before[i]!.id)) changes.push({ kind: "expunge", seq: i + 1 });
    }
    const kept = before.filter((m) => afterIds.has(m.id));
    if (after.length > kept.length) changes.push({ kind: "exists", count: after.length });
    const beforeFlags = new Map(before.map((m) => [m.id, m.flags]));
    after.forEach((m, i) => {
      const old = beforeFlags.get(m.id);
      if (old !== undefined && old !== m.flags) {
        changes.push({ kind: "flags", seq: i + 1, flags: m.flags === "" ? [] : m.flags.split(" ") });
      }
    });
    for (const change of changes) for (const listener of [...this.inboxListeners]) listener(change);
  }
}

// Builds the RFC 5322 text of a message given as parts.
export function buildRawMessage(input: DeliverInput & { date: number; messageId: string }): string {
  const headers: Header[] = [
    { name: "MIME-Version", value: "1.0" },
    { name: "Date", value: new Date(input.date).toUTCString().replace("GMT", "+0000") },
    { name: "Message-ID", value: input.messageId },
    { name: "Subject", value: input.subject },
    { name: "From", value: input.from },
  ];
  if (input.to) headers.push({ name: "To", value: input.to });
  if (input.cc) headers.push({ name: "Cc", value: input.cc });
  if (input.replyTo) headers.push({ name: "Reply-To", value: input.replyTo });
  if (input.inReplyTo) headers.push({ name: "In-Reply-To", value: input.inReplyTo });
  if (input.references) headers.push({ name: "References", value: input.references });
  for (const h of input.headers ?? []) headers.push(h);

  const textPart = (type: string, content: string): MimePart => ({
    mimeType: type,
    headers: [{ name: "Content-Type", value: `${type}; charset="UTF-8"` }],
    body: Buffer.from(content, "utf8"),
  });
  let body: MimePart;
  if (input.text !== undefined && input.html !== undefined) {
    body = { mimeType: "multipart/alternative", headers: [], parts: [textPart("text/plain", input.text), textPart("text/html", input.html)] };
  } else if (input.html !== undefined) {
    body = textPart("text/html", input.html);
  } else {
    body = textPart("text/plain", input.text ?? "");
  }
  if (input.attachments?.length) {
    body = {
      mimeType: "multipart/mixed",
      headers: [],
      parts: [
        body,
        ...input.attachments.map((a) => ({
          mimeType: a.mimeType,
          headers: [
            { name: "Content-Type", value: `${a.mimeType}; name="${a.filename}"` },
            { name: "Content-Disposition", value: `attachment; filename="${a.filename}"` },
          ],
          body: a.data,
          filename: a.filename,
        })),
      ],
    };
  }
  const top: MimePart = { ...body, headers: [...headers, ...body.headers] };
  return serializeMessage(top, input.messageId.replace(/[^A-Za-z0-9]/g, "").slice(0, 12));
}

// Does a message have the account among its recipients?
export function addressedTo(message: Message, email: string): boolean {
  const h = message.payload.headers;
  const all = [...addressesOf(headerValue(h, "To")), ...addressesOf(headerValue(h, "Cc"))];
  return all.includes(email.toLowerCase());
}
