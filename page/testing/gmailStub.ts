// Test doubles for the data layer: a fetch that records every request, and a
// small in-process Gmail that answers list, batch, thread, modify, trash,
// labels and userinfo requests from a plain mailbox model.

import type { GmailLabel, GmailMessage, GmailThread, UserProfile } from "../data/gmail";
import { encodeBase64Url } from "../data/messages";

export interface RecordedRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: string | undefined;
  /** A body of bytes (a message through the upload face). */
  bytes?: Uint8Array<ArrayBuffer>;
  /** Whether the init carried a body member at all. */
  hasBody: boolean;
}

export type Responder = (request: RecordedRequest) => Response | Promise<Response>;

export interface RecordingFetch {
  (input: string, init?: RequestInit): Promise<Response>;
  requests: RecordedRequest[];
}

export function recordingFetch(respond: Responder): RecordingFetch {
  const requests: RecordedRequest[] = [];
  const fetch = (async (input: string, init: RequestInit = {}) => {
    const headers: Record<string, string> = {};
    new Headers(init.headers).forEach((value, name) => (headers[name.toLowerCase()] = value));
    const request: RecordedRequest = {
      url: input,
      method: init.method ?? "GET",
      headers,
      body: typeof init.body === "string" ? init.body : undefined,
      ...(init.body instanceof Uint8Array ? { bytes: init.body as Uint8Array<ArrayBuffer> } : {}),
      hasBody: "body" in init && init.body !== undefined,
    };
    requests.push(request);
    return respond(request);
  }) as RecordingFetch;
  fetch.requests = requests;
  return fetch;
}

export function json(value: unknown, status = 200, statusText = "OK"): Response {
  return new Response(JSON.stringify(value), { status, statusText, headers: { "Content-Type": "application/json" } });
}

export function multipartAnswer(boundary: string, parts: { status: number; body: string; contentId?: string }[]): string {
  const pieces = parts.map(
    (part, i) =>
      `--${boundary}\r\nContent-Type: application/http\r\nContent-ID: ${part.contentId ?? `<response-item${i}>`}\r\n\r\n` +
      `HTTP/1.1 ${part.status} ${part.status === 200 ? "OK" : "Error"}\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n` +
      `${part.body}\r\n`,
  );
  return `${pieces.join("")}--${boundary}--\r\n`;
}

export interface StubThread {
  id: string;
  from: string;
  subject: string;
  snippet: string;
  date: number;
  labels: string[];
  /** The message's size estimate in bytes. */
  size: number;
  /** Listed with the stub when set, as the service does; the store then reads only changed threads. */
  historyId?: string;
  /** The message's HTML body, in the full form only. */
  html?: string;
  /** A second, newer message of the thread (a reply that came after the listing), by its id. */
  newerMessage?: string;
  /** The file name of an attachment after the HTML body (a multipart/mixed message), in the full form only. */
  attachment?: string;
  /** A second, newer message the listing knows too (a short reply to the first), by its id. */
  reply?: string;
}

interface Gate {
  matches: (request: RecordedRequest) => boolean;
  opened: Promise<void>;
  open: () => void;
  /** The answer is made when the request arrives and only its delivery waits. */
  answerFirst: boolean;
}

/**
 * An in-process Gmail over a list of threads (newest first, as the service
 * lists them). Pages are `pageSize` long; page tokens are offsets.
 */
export class GmailStub {
  threads: StubThread[] = [];
  labels: GmailLabel[] = [
    { id: "INBOX", name: "INBOX", type: "system" },
    { id: "STARRED", name: "STARRED", type: "system" },
  ];
  profile: UserProfile = { email: "me@example.com", name: "Me", picture: "https://example.com/me.png" };
  /** Batch items for these ids answer with the given status instead. */
  itemFailures = new Map<string, number[]>();
  /** Whole-request failures by path fragment. */
  failures = new Map<string, number>();
  /** While set, every request fails as one without an answer does (no network). */
  offline = false;
  /** The next request whose address holds one of these fails so too; each fragment once. */
  dropNext = new Set<string>();
  readonly fetch: RecordingFetch;
  #gates: Gate[] = [];

  constructor() {
    this.fetch = recordingFetch((request) => this.#answer(request));
  }

  add(...threads: Partial<StubThread>[]): this {
    for (const t of threads) {
      this.threads.push({
        id: t.id ?? `t${this.threads.length}`,
        from: t.from ?? `"Sender ${t.id}" <sender-${t.id}@example.com>`,
        subject: t.subject ?? `Subject ${t.id}`,
        snippet: t.snippet ?? `Snippet ${t.id}`,
        date: t.date ?? 1_700_000_000_000,
        labels: t.labels ?? ["INBOX"],
        size: t.size ?? 2_000,
        ...(t.historyId !== undefined ? { historyId: t.historyId } : {}),
        ...(t.html !== undefined ? { html: t.html } : {}),
        ...(t.newerMessage !== undefined ? { newerMessage: t.newerMessage } : {}),
        ...(t.attachment !== undefined ? { attachment: t.attachment } : {}),
        ...(t.reply !== undefined ? { reply: t.reply } : {}),
      });
    }
    return this;
  }

  find(id: string): StubThread {
    const thread = this.threads.find((t) => t.id === id);
    if (!thread) throw new Error(`no thread ${id}`);
    return thread;
  }

  /** Holds back the next request that matches until the returned function is called. */
  hold(matches: (request: RecordedRequest) => boolean): () => void {
    return this.#gate(matches, false);
  }

  /** Answers the next matching request as the mailbox stands now, but delivers it only when the returned function is called. */
  holdAnswer(matches: (request: RecordedRequest) => boolean): () => void {
    return this.#gate(matches, true);
  }

  #gate(matches: (request: RecordedRequest) => boolean, answerFirst: boolean): () => void {
    let open!: () => void;
    const opened = new Promise<void>((resolve) => (open = resolve));
    this.#gates.push({ matches, opened, open, answerFirst });
    return open;
  }

  requestsTo(fragment: string): RecordedRequest[] {
    return this.fetch.requests.filter((r) => r.url.includes(fragment));
  }

  get lists(): RecordedRequest[] {
    return this.fetch.requests.filter((r) => /\/threads\?/.test(r.url));
  }

  /** Batch requests for thread metadata. */
  get batches(): RecordedRequest[] {
    return this.requestsTo("/batch/").filter((r) => !isLabelBatch(r));
  }

  /** Batch requests for label counts. */
  get labelBatches(): RecordedRequest[] {
    return this.requestsTo("/batch/").filter(isLabelBatch);
  }

  /** A label as labels.get answers it: unread threads are those carrying both it and UNREAD. */
  labelWithCounts(id: string): GmailLabel | undefined {
    const label = this.labels.find((l) => l.id === id) ?? (id.startsWith("CATEGORY_") ? { id, name: id, type: "system" } : undefined);
    if (!label) return undefined;
    // Outside Trash and Spam, threads in them are not counted.
    const counted = (t: StubThread) => id === "TRASH" || id === "SPAM" || (!t.labels.includes("TRASH") && !t.labels.includes("SPAM"));
    const own = this.threads.filter((t) => t.labels.includes(id) && counted(t));
    return { ...label, threadsTotal: own.length, threadsUnread: own.filter((t) => t.labels.includes("UNREAD")).length };
  }

  metadata(t: StubThread): GmailThread {
    const message: GmailMessage = {
      id: `${t.id}-m`,
      labelIds: t.labels,
      snippet: t.snippet,
      internalDate: String(t.date),
      sizeEstimate: t.size,
      payload: {
        headers: [
          { name: "From", value: t.from },
          { name: "Subject", value: t.subject },
        ],
      },
    };
    const reply: GmailMessage[] = t.reply === undefined ? [] : [{ ...message, id: t.reply, internalDate: String(t.date + 30_000), sizeEstimate: 500 }];
    if (t.newerMessage === undefined) return { id: t.id, messages: [message, ...reply] };
    const newer: GmailMessage = { ...message, id: t.newerMessage, internalDate: String(t.date + 60_000), sizeEstimate: 500 };
    return { id: t.id, messages: [message, ...reply, newer] };
  }

  /** A message of the full form, wherever its thread is. */
  fullMessage(id: string): GmailMessage | undefined {
    for (const thread of this.threads) {
      const message = this.full(thread).messages?.find((one) => one.id === id);
      if (message) return message;
    }
    return undefined;
  }

  full(t: StubThread): GmailThread {
    const thread = this.metadata(t);
    if (t.html === undefined) return thread;
    const [message, ...others] = thread.messages!;
    const later = others.map((one) =>
      one.id === t.reply ? { ...one, payload: { partId: "", mimeType: "text/plain", filename: "", headers: one.payload!.headers!, body: { size: 7, data: encodeBase64Url("Thanks!") } } } : one,
    );
    const data = encodeBase64Url(t.html);
    const headers = message!.payload!.headers!;
    const html = { partId: "", mimeType: "text/html", filename: "", headers, body: { size: t.html.length, data } };
    const payload =
      t.attachment === undefined
        ? html
        : {
            partId: "",
            mimeType: "multipart/mixed",
            filename: "",
            headers,
            body: { size: 0 },
            parts: [
              { ...html, partId: "0", headers: [] },
              { partId: "1", mimeType: "application/pdf", filename: t.attachment, headers: [], body: { attachmentId: `att-${t.id}`, size: 5_000 } },
            ],
          };
    return { ...thread, messages: [{ ...message!, payload }, ...later] };
  }

  async #answer(request: RecordedRequest): Promise<Response> {
    const gate = this.#gates.find((g) => g.matches(request));
    if (gate) {
      this.#gates.splice(this.#gates.indexOf(gate), 1);
      if (gate.answerFirst) {
        const answer = await this.#respond(request);
        await gate.opened;
        return answer;
      }
      await gate.opened;
    }
    return this.#respond(request);
  }

  async #respond(request: RecordedRequest): Promise<Response> {
    if (this.offline) throw new TypeError("Load failed");
    for (const fragment of this.dropNext) {
      if (!request.url.includes(fragment)) continue;
      this.dropNext.delete(fragment);
      throw new TypeError("Load failed");
    }
    for (const [fragment, status] of this.failures) {
      if (request.url.includes(fragment)) return new Response("{}", { status, statusText: "Failure" });
    }
    const url = new URL(request.url);
    const path = url.pathname;
    if (path === "/batch/gmail/v1") return this.#batch(request);
    if (path === "/oauth2/v3/userinfo") return json(this.profile);
    const rest = path.replace("/gmail/v1/users/me", "");
    if (rest === "/threads") return this.#list(url.searchParams);
    if (rest === "/labels" && request.method !== "POST") return json({ labels: this.labels });
    if (rest === "/labels" && request.method === "POST") {
      const { name } = JSON.parse(request.body ?? "{}") as { name: string };
      const label: GmailLabel = { id: `Label_${this.labels.length}`, name, type: "user" };
      this.labels.push(label);
      return json(label);
    }
    const modify = /^\/threads\/([^/]+)\/(modify|trash|untrash)$/.exec(rest);
    if (modify) {
      const thread = this.find(modify[1]);
      // As Gmail: trash takes INBOX and SPAM off, and untrash does not put them back.
      if (modify[2] === "trash") thread.labels = [...thread.labels.filter((l) => l !== "INBOX" && l !== "SPAM"), "TRASH"];
      else if (modify[2] === "untrash") thread.labels = thread.labels.filter((l) => l !== "TRASH");
      else {
        const change = JSON.parse(request.body ?? "{}") as { addLabelIds?: string[]; removeLabelIds?: string[] };
        thread.labels = thread.labels.filter((l) => !change.removeLabelIds?.includes(l));
        for (const l of change.addLabelIds ?? []) if (!thread.labels.includes(l)) thread.labels.push(l);
      }
      return json({ id: thread.id });
    }
    const one = /^\/threads\/([^/]+)$/.exec(rest);
    if (one) return json({ ...this.full(this.find(one[1])), full: true });
    if (rest === "/messages/send") return json({ id: "sent" });
    const message = /^\/messages\/([^/]+)$/.exec(rest);
    const found = message ? this.fullMessage(message[1]!) : undefined;
    if (found) return json(found);
    return new Response("{}", { status: 404, statusText: "Not Found" });
  }

  #list(query: URLSearchParams): Response {
    const label = query.get("labelIds");
    const size = Number(query.get("maxResults") ?? 100);
    const offset = Number(query.get("pageToken") ?? 0);
    // Spam and Trash are listed only when asked for by name (includeSpamTrash is false).
    const hidden = (t: { labels: string[] }) => label !== "TRASH" && label !== "SPAM" && (t.labels.includes("TRASH") || t.labels.includes("SPAM"));
    const matching = this.threads.filter((t) => !hidden(t) && (label === null || t.labels.includes(label)));
    const page = matching.slice(offset, offset + size);
    const answer: Record<string, unknown> = {};
    if (page.length > 0) {
      answer.threads = page.map((t) => ({ id: t.id, snippet: t.snippet, ...(t.historyId ? { historyId: t.historyId } : {}) }));
    }
    if (offset + size < matching.length) answer.nextPageToken = String(offset + size);
    return json(answer);
  }

  #batch(request: RecordedRequest): Response {
    const boundary = "batch_stub_answer";
    if (isLabelBatch(request)) return this.#labelBatch(request, boundary);
    const ids = [...(request.body ?? "").matchAll(/^GET \/gmail\/v1\/users\/me\/threads\/([^?]+)\?/gm)].map((m) =>
      decodeURIComponent(m[1]),
    );
    const parts = ids.map((id) => {
      const failures = this.itemFailures.get(id);
      const status = failures?.shift();
      if (failures?.length === 0) this.itemFailures.delete(id);
      if (status !== undefined) return { status, body: JSON.stringify({ error: { code: status, message: "failed" } }) };
      const thread = this.threads.find((t) => t.id === id);
      if (!thread) return { status: 404, body: JSON.stringify({ error: { code: 404, message: "Not Found" } }) };
      return { status: 200, body: JSON.stringify(this.metadata(thread)) };
    });
    return new Response(multipartAnswer(boundary, parts), {
      status: 200,
      headers: { "Content-Type": `multipart/mixed; boundary=${boundary}` },
    });
  }

  #labelBatch(request: RecordedRequest, boundary: string): Response {
    const ids = [...(request.body ?? "").matchAll(/^GET \/gmail\/v1\/users\/me\/labels\/(\S+)$/gm)].map((m) =>
      decodeURIComponent(m[1]),
    );
    const parts = ids.map((id) => {
      const label = this.labelWithCounts(id);
      if (!label) return { status: 404, body: JSON.stringify({ error: { code: 404, message: "Not Found" } }) };
      return { status: 200, body: JSON.stringify(label) };
    });
    return new Response(multipartAnswer(boundary, parts), {
      status: 200,
      headers: { "Content-Type": `multipart/mixed; boundary=${boundary}` },
    });
  }
}

function isLabelBatch(request: RecordedRequest): boolean {
  return /^GET \/gmail\/v1\/users\/me\/labels\//m.test(request.body ?? "");
}
