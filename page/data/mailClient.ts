// The page's Gmail client, bound to one access token and made anew for every
// operation. It keeps no state besides the token: no cache, no retry, no
// refresh. Each operation is one HTTPS request, except a metadata batch of
// more than 50 ids, which is several batch requests sent together.

import { pageConfig } from "../config";
import { parseBatchResponse, type BatchMetadata } from "./batchAnswer";
import type { GmailLabel, GmailMessage, GmailThread, GmailThreadList, UserProfile } from "./gmail";
import { createThreadSkim, type EarlyScreen, type ThreadPreview, type ThreadPreviewRequest } from "./threadPreview";
import { buildMimeBytes, type OutgoingMessage } from "./mime/outgoingMessage";
import { bytesToBase64Url } from "./mime/base64";
import { multipartUpload, UPLOAD_ABOVE_BYTES } from "./messageUpload";
import { searchableMessageId } from "./mime/messageId";
import type { Copies } from "./messages";
import type { ReplyFields } from "./replyFields";

export type FetchLike = (input: string, init?: RequestInit) => Promise<Response>;

export interface MailClientOptions {
  fetch?: FetchLike;
  now?: () => number;
  gmailBase?: string;
  userinfoBase?: string;
}

const REST_PATH = "/gmail/v1/users/me";
const BATCH_PATH = "/batch/gmail/v1";
const USERINFO_PATH = "/oauth2/v3/userinfo";
const METADATA_QUERY = "?format=metadata&metadataHeaders=From&metadataHeaders=Subject";

export type { BatchMetadata } from "./batchAnswer";

/** A draft as the service names it: its id, and its current message. */
export interface DraftRef {
  id: string;
  messageId: string;
  threadId: string;
}

interface DraftAnswer {
  id?: string;
  message?: { id?: string; threadId?: string };
}

function draftRef(answer: DraftAnswer): DraftRef {
  return { id: answer.id ?? "", messageId: answer.message?.id ?? "", threadId: answer.message?.threadId ?? "" };
}

function draftMessage(raw: string, threadId: string | undefined): { raw: string; threadId?: string } {
  return threadId === undefined ? { raw } : { raw, threadId };
}


/** Google's guidance for the batch endpoint: at most 50 calls per batch request. */
export const BATCH_LIMIT = 50;
/** A request that has not answered after this long is abandoned with an error. */
export const REQUEST_TIMEOUT_MS = 15_000;
/** So is an answer whose body sends nothing for this long (a link gone quiet mid-answer). */
export const BODY_IDLE_TIMEOUT_MS = 15_000;
/**
 * The answer comes only after the request's body is up, so a large body (a
 * forward's attachments) adds its time at this slow rate (512 kbit/s) to the
 * wait: on an ordinary uplink 15 s carry only a few megabytes.
 */
export const SLOW_UPLOAD_BYTES_PER_SECOND = 64 * 1024;

/** How long a request may go without an answer: 15 s, and the time its body takes to go up. */
export function answerWaitMs(body: RequestInit["body"]): number {
  const size = typeof body === "string" ? body.length : body instanceof Uint8Array ? body.byteLength : 0;
  return REQUEST_TIMEOUT_MS + Math.ceil((size * 1000) / SLOW_UPLOAD_BYTES_PER_SECOND);
}

/** A request the service answered with a status outside 200..299. */
export class GmailApiError extends Error {
  readonly #status: number;
  readonly #serverMessage: string;

  constructor(message: string, status: number, serverMessage: string) {
    super(message);
    this.#status = status;
    this.#serverMessage = serverMessage;
  }

  get status(): number {
    return this.#status;
  }

  /** The `error.message` of the service's JSON answer, or "" when it has none. */
  get serverMessage(): string {
    return this.#serverMessage;
  }
}

/** A request that got no answer at all (no network, connection refused, timed out). */
export class NetworkError extends Error {}

function serverMessageOf(body: string): string {
  try {
    const message = (JSON.parse(body) as { error?: { message?: unknown } } | null)?.error?.message;
    return typeof message === "string" ? message : "";
  } catch {
    return "";
  }
}

function batchGroups<T>(items: readonly T[]): T[][] {
  const groups: T[][] = [];
  for (let i = 0; i < items.length; i += BATCH_LIMIT) groups.push(items.slice(i, i + BATCH_LIMIT));
  return groups;
}

// Ids come from the service, but they are placed into request paths and into
// the lines of a batch body; escaping keeps a stray "/", "?" or line break
// from turning one request into another. Gmail's ids are hex, so this never
// changes a real one.
function idSegment(id: string): string {
  return encodeURIComponent(id);
}

function defaultFetch(input: string, init?: RequestInit): Promise<Response> {
  // Called through globalThis: a detached fetch throws "Illegal invocation" in WebKit.
  return globalThis.fetch(input, init);
}

export class MailClient {
  readonly accessToken: string;
  readonly #fetch: FetchLike;
  readonly #now: () => number;
  readonly #gmailBase: string;
  readonly #userinfoBase: string;

  constructor(accessToken: string, options: MailClientOptions = {}) {
    this.accessToken = accessToken;
    this.#fetch = options.fetch ?? defaultFetch;
    this.#now = options.now ?? Date.now;
    const config = options.gmailBase === undefined || options.userinfoBase === undefined ? pageConfig() : undefined;
    this.#gmailBase = options.gmailBase ?? config!.gmailBase;
    this.#userinfoBase = options.userinfoBase ?? config!.userinfoBase;
  }

  listThreads(label = "INBOX", pageToken?: string, pageSize = 60): Promise<GmailThreadList> {
    const query = new URLSearchParams();
    query.append("maxResults", String(pageSize));
    if (label !== "" && label !== "ALL_MAIL") query.append("labelIds", label);
    if (pageToken !== undefined) query.append("pageToken", pageToken);
    return this.#rest("GET", `/threads?${query.toString()}`);
  }

  searchThreads(query: string, pageSize = 15): Promise<GmailThreadList> {
    const params = new URLSearchParams();
    params.append("q", query);
    params.append("maxResults", String(pageSize));
    return this.#rest("GET", `/threads?${params.toString()}`);
  }

  getThread(id: string): Promise<GmailThread> {
    return this.#rest("GET", `/threads/${idSegment(id)}?format=full`);
  }

  /**
   * The thread, its large bodies read only as far as their first screen: the
   * answer is read as it arrives and their data dropped as it passes. Gives the
   * preview as soon as the first screen is certain, cancelling the rest of the
   * answer (so no more of its megabytes reach the page), or the preview of the
   * whole answer when it ends first; an answer without large bodies is the
   * thread. `stop` ends a read still running.
   */
  getThreadStart(id: string, request: ThreadPreviewRequest, stop?: AbortSignal): Promise<GmailThread | ThreadPreview> {
    const skim = createThreadSkim(id, request);
    return this.#rest<GmailThread | ThreadPreview>("GET", `/threads/${idSegment(id)}?format=full`, undefined, (response) => readSkimming(response, skim, request, stop));
  }

  getThreadMetadata(id: string): Promise<GmailThread> {
    return this.#rest("GET", `/threads/${idSegment(id)}${METADATA_QUERY}`);
  }

  getMessage(id: string): Promise<GmailMessage> {
    return this.#rest("GET", `/messages/${idSegment(id)}?format=full`);
  }

  /**
   * The bytes of a part held by reference (messages.attachments.get), as the
   * base64url text the service sends. `onProgress` hears the fraction of the
   * answer received so far, when its length is known or `expectedSize` given.
   */
  async getAttachment(
    messageId: string,
    attachmentId: string,
    onProgress?: (fraction: number) => void,
    expectedSize?: number,
  ): Promise<string> {
    const path = `/messages/${idSegment(messageId)}/attachments/${idSegment(attachmentId)}`;
    const response = await this.#send(this.#gmailBase + REST_PATH + path, {
      method: "GET",
      headers: { Authorization: `Bearer ${this.accessToken}` },
    });
    if (!response.ok) throw new Error(`Gmail API error: ${response.status} ${response.statusText}`);
    const declared = Number(response.headers.get("Content-Length") ?? "");
    // The answer is JSON around base64url: about 4/3 of the bytes.
    const total = declared > 0 ? declared : expectedSize ? Math.ceil((expectedSize * 4) / 3) : 0;
    const progress = onProgress && total > 0 ? (received: number) => onProgress(Math.min(1, received / total)) : undefined;
    const text = await readText(response, progress);
    const answer = JSON.parse(text) as { data?: unknown };
    if (typeof answer.data !== "string") throw new Error("Gmail API error: attachment without data");
    return answer.data;
  }

  async listLabels(): Promise<GmailLabel[]> {
    const answer = await this.#rest<{ labels?: GmailLabel[] }>("GET", "/labels");
    return answer.labels ?? [];
  }

  async getUserProfile(): Promise<UserProfile> {
    const response = await this.#send(this.#userinfoBase + USERINFO_PATH, {
      method: "GET",
      headers: { Authorization: `Bearer ${this.accessToken}` },
    });
    if (!response.ok) throw new Error("Failed to fetch profile");
    const info = JSON.parse(await readText(response)) as Partial<UserProfile>;
    return { email: info.email ?? "", name: info.name ?? "", picture: info.picture ?? "" };
  }

  /** The addresses the user sends as (settings.sendAs), the account's own among them. */
  async listSendAs(): Promise<string[]> {
    const answer = await this.#rest<{ sendAs?: Array<{ sendAsEmail?: unknown }> }>("GET", "/settings/sendAs");
    return (answer.sendAs ?? []).map((alias) => alias.sendAsEmail).filter((email): email is string => typeof email === "string" && email !== "");
  }

  async archiveThread(id: string): Promise<void> {
    await this.#rest("POST", `/threads/${idSegment(id)}/modify`, { removeLabelIds: ["INBOX"] });
  }

  /** Removes the labels from every message of the thread (archive from a user label: INBOX and the label). */
  async removeLabels(id: string, labelIds: readonly string[]): Promise<void> {
    await this.#rest("POST", `/threads/${idSegment(id)}/modify`, { removeLabelIds: labelIds });
  }

  async trashThread(id: string): Promise<void> {
    await this.#rest("POST", `/threads/${idSegment(id)}/trash`);
  }

  async untrashThread(id: string): Promise<void> {
    await this.#rest("POST", `/threads/${idSegment(id)}/untrash`);
  }

  /** Adds and removes labels on every message of the thread. */
  async modifyLabels(id: string, add: readonly string[], remove: readonly string[]): Promise<void> {
    await this.#rest("POST", `/threads/${idSegment(id)}/modify`, {
      ...(add.length > 0 ? { addLabelIds: add } : {}),
      ...(remove.length > 0 ? { removeLabelIds: remove } : {}),
    });
  }

  async createLabel(name: string): Promise<GmailLabel> {
    return this.#rest("POST", "/labels", { name, labelListVisibility: "labelShow", messageListVisibility: "show" });
  }

  async markAsRead(id: string): Promise<void> {
    await this.#rest("POST", `/threads/${idSegment(id)}/modify`, { removeLabelIds: ["UNREAD"] });
  }

  async markAsUnread(id: string): Promise<void> {
    await this.#rest("POST", `/threads/${idSegment(id)}/modify`, { addLabelIds: ["UNREAD"] });
  }

  async starThread(id: string): Promise<void> {
    await this.#rest("POST", `/threads/${idSegment(id)}/modify`, { addLabelIds: ["STARRED"] });
  }

  async unstarThread(id: string): Promise<void> {
    await this.#rest("POST", `/threads/${idSegment(id)}/modify`, { removeLabelIds: ["STARRED"] });
  }

  async sendReply(threadId: string, reply: ReplyFields, body: string): Promise<void> {
    await this.sendMimeMessage({ ...reply, text: body }, threadId);
  }

  async sendMessage(to: string, subject: string, body: string, copies?: Copies): Promise<void> {
    await this.sendMimeMessage({ to, subject, text: body, ...copies });
  }

  /** Sends any outgoing message; with `threadId` it joins that thread. */
  async sendMimeMessage(message: OutgoingMessage, threadId?: string): Promise<void> {
    const thread = threadId === undefined ? {} : { threadId };
    await this.#messageCall("POST", "/messages/send", message, thread, (raw) => ({ raw, ...thread }));
  }

  /** Saves a new draft; with `threadId` it belongs to that thread. */
  async createDraft(message: OutgoingMessage, threadId?: string): Promise<DraftRef> {
    const metadata = threadId === undefined ? {} : { message: { threadId } };
    return draftRef(await this.#messageCall<DraftAnswer>("POST", "/drafts", message, metadata, (raw) => ({ message: draftMessage(raw, threadId) })));
  }

  /** Replaces a draft's content; Gmail gives its message a new id. */
  async updateDraft(id: string, message: OutgoingMessage, threadId?: string): Promise<DraftRef> {
    const metadata = { id, ...(threadId === undefined ? {} : { message: { threadId } }) };
    return draftRef(
      await this.#messageCall<DraftAnswer>("PUT", `/drafts/${idSegment(id)}`, message, metadata, (raw) => ({ id, message: draftMessage(raw, threadId) })),
    );
  }

  /** Sends a draft with this content; a draft is sent once, after that its id is gone. */
  async sendDraft(id: string, message: OutgoingMessage, threadId?: string): Promise<void> {
    const metadata = { id, ...(threadId === undefined ? {} : { message: { threadId } }) };
    await this.#messageCall("POST", "/drafts/send", message, metadata, (raw) => ({ id, message: draftMessage(raw, threadId) }));
  }

  /**
   * A method that carries a message: a small one as base64url in the JSON
   * body (`inJson`), a large one as bytes through the upload face with the
   * method's other members as `metadata`.
   */
  async #messageCall<T>(method: "POST" | "PUT", path: string, message: OutgoingMessage, metadata: object, inJson: (raw: string) => object): Promise<T> {
    const mime = buildMimeBytes(message);
    if (mime.length <= UPLOAD_ABOVE_BYTES) return this.#rest<T>(method, path, inJson(bytesToBase64Url(mime)));
    const upload = multipartUpload(metadata, mime);
    return this.#call<T>(method, `${this.#gmailBase}/upload${REST_PATH}${path}?uploadType=multipart`, upload.body, upload.contentType, readJson);
  }

  async deleteDraft(id: string): Promise<void> {
    await this.#rest("DELETE", `/drafts/${idSegment(id)}`);
  }

  /** Whether a message with this Message-ID is in Sent (Gmail's rfc822msgid: operator). */
  async isInSent(messageId: string): Promise<boolean> {
    const params = new URLSearchParams({ q: `in:sent rfc822msgid:${searchableMessageId(messageId)}`, maxResults: "1" });
    const answer = await this.#rest<{ messages?: Array<{ id: string }> }>("GET", `/messages?${params}`);
    return (answer.messages ?? []).length > 0;
  }

  /** The draft that holds a message with this Message-ID, if any. */
  async findDraftByMessageId(messageId: string): Promise<string | undefined> {
    const params = new URLSearchParams({ q: `rfc822msgid:${searchableMessageId(messageId)}`, maxResults: "1" });
    const answer = await this.#rest<{ drafts?: DraftAnswer[] }>("GET", `/drafts?${params}`);
    const found = answer.drafts?.[0]?.id;
    return found === undefined || found === "" ? undefined : found;
  }

  async listDrafts(): Promise<DraftRef[]> {
    const answer = await this.#rest<{ drafts?: DraftAnswer[] }>("GET", "/drafts?maxResults=100");
    return (answer.drafts ?? []).map(draftRef);
  }

  /**
   * The recipients' headers (To, Cc, Bcc) of the user's latest sent messages:
   * one list request, then batch requests of at most 50 sent together.
   */
  async getSentRecipients(count = 100): Promise<GmailMessage[]> {
    const list = await this.#rest<{ messages?: Array<{ id: string }> }>("GET", `/messages?labelIds=SENT&maxResults=${count}`);
    const ids = (list.messages ?? []).map((message) => message.id);
    if (ids.length === 0) return [];
    const query = "?format=metadata&metadataHeaders=To&metadataHeaders=Cc&metadataHeaders=Bcc";
    const groups = batchGroups(ids);
    const answers = await Promise.all(
      groups.map((group, i) => this.#batch(group.map((id) => `${REST_PATH}/messages/${idSegment(id)}${query}`), groups.length > 1 ? `_${i}` : "")),
    );
    return answers.flatMap((answer, i) => [...parseBatchResponse(answer.contentType, answer.text, groups[i]).threads.values()]) as unknown as GmailMessage[];
  }

  /**
   * Labels with their counts (`threadsUnread`, ...), in multipart requests of
   * at most 50 sent together; labels whose items failed are left out.
   */
  async batchGetLabels(ids: readonly string[]): Promise<Map<string, GmailLabel>> {
    const labels = new Map<string, GmailLabel>();
    const groups = batchGroups(ids);
    const answers = await Promise.all(
      groups.map((group, i) => this.#batch(group.map((id) => `${REST_PATH}/labels/${idSegment(id)}`), groups.length > 1 ? `_${i}` : "")),
    );
    for (const answer of answers) {
      for (const [id, label] of parseBatchResponse(answer.contentType, answer.text).threads) labels.set(id, label as unknown as GmailLabel);
    }
    return labels;
  }

  /** Metadata of many threads in multipart requests of at most 50; failed items are left out. */
  async batchGetThreadMetadata(ids: readonly string[]): Promise<Map<string, GmailThread>> {
    return (await this.batchGetThreadMetadataItems(ids)).threads;
  }

  /**
   * As batchGetThreadMetadata, also naming the items that failed for a
   * passing reason. The requests of more than 50 ids go out together; the
   * ids of a request that failed as a whole count as retryable, and only
   * when every request failed does the call fail (with the first failure, or
   * with a rejected token's 401 wherever it came).
   */
  async batchGetThreadMetadataItems(ids: readonly string[]): Promise<BatchMetadata> {
    if (ids.length === 0) return { threads: new Map(), retryable: [] };
    const groups = batchGroups(ids);
    const answers = await Promise.allSettled(
      groups.map(async (group, i) => {
        const paths = group.map((id) => `${REST_PATH}/threads/${idSegment(id)}${METADATA_QUERY}`);
        const answer = await this.#batch(paths, groups.length > 1 ? `_${i}` : "");
        return parseBatchResponse(answer.contentType, answer.text, group);
      }),
    );
    const threads = new Map<string, GmailThread>();
    const retryable: string[] = [];
    let failure: unknown;
    answers.forEach((answer, i) => {
      if (answer.status === "fulfilled") {
        for (const [id, thread] of answer.value.threads) threads.set(id, thread);
        retryable.push(...answer.value.retryable);
        return;
      }
      if (failure === undefined || (answer.reason instanceof GmailApiError && answer.reason.status === 401)) {
        failure = answer.reason;
      }
      retryable.push(...groups[i]);
    });
    const rejected = failure instanceof GmailApiError && failure.status === 401;
    if (failure !== undefined && (rejected || answers.every((answer) => answer.status === "rejected"))) throw failure;
    return { threads, retryable };
  }

  /** One POST to the batch endpoint with a GET item per path (at most 50). */
  async #batch(paths: readonly string[], suffix: string): Promise<{ contentType: string; text: string }> {
    const boundary = `batch_inbox_${this.#now()}${suffix}`;
    const response = await this.#send(this.#gmailBase + BATCH_PATH, {
      method: "POST",
      headers: {
        Authorization: `Bearer ${this.accessToken}`,
        "Content-Type": `multipart/mixed; boundary=${boundary}`,
      },
      body: batchBody(boundary, paths),
    });
    if (!response.ok) {
      const text = await response.text().catch(() => "");
      throw new GmailApiError(`Batch API error: ${response.status} ${response.statusText}`, response.status, serverMessageOf(text));
    }
    const text = await readText(response);
    return { contentType: response.headers.get("Content-Type") ?? "", text };
  }

  async #rest<T>(
    method: "GET" | "POST" | "PUT" | "DELETE",
    path: string,
    body?: object,
    read: (response: Response) => Promise<T> = readJson,
  ): Promise<T> {
    return this.#call(method, this.#gmailBase + REST_PATH + path, body === undefined ? undefined : JSON.stringify(body), "application/json", read);
  }

  async #call<T>(
    method: "GET" | "POST" | "PUT" | "DELETE",
    url: string,
    body: string | Uint8Array<ArrayBuffer> | undefined,
    contentType: string,
    read: (response: Response) => Promise<T>,
  ): Promise<T> {
    const init: RequestInit = {
      method,
      headers: { Authorization: `Bearer ${this.accessToken}`, "Content-Type": contentType },
    };
    if (body !== undefined) init.body = body;
    const response = await this.#send(url, init);
    if (!response.ok) {
      const text = await response.text().catch(() => "");
      const serverMessage = serverMessageOf(text);
      // With the service's own message when it sent one: "Gmail API error: 503 Service Unavailable: ...".
      const base = `Gmail API error: ${response.status} ${response.statusText}`;
      const shown = serverMessage !== "" && serverMessage !== response.statusText ? `${base}: ${serverMessage}` : base;
      throw new GmailApiError(shown, response.status, serverMessage);
    }
    return read(response);
  }

  /**
   * One request, abandoned after 15 s without an answer (more for a large
   * body, `answerWaitMs`) or 15 s without a byte of its answer's body; a
   * request that gets no answer, or only part of one, fails with a NetworkError.
   */
  async #send(url: string, init: RequestInit): Promise<Response> {
    const abort = new AbortController();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const waitMs = answerWaitMs(init.body);
    const timeout = new Promise<never>((_resolve, reject) => {
      timer = setTimeout(() => {
        abort.abort();
        reject(new NetworkError(`The request took longer than ${Math.round(waitMs / 1000)} seconds`));
      }, waitMs);
    });
    try {
      return watchedBody(await Promise.race([this.#fetch(url, { ...init, signal: abort.signal }), timeout]), abort);
    } catch (failure) {
      throw asNetworkError(failure);
    } finally {
      clearTimeout(timer);
    }
  }
}

function asNetworkError(failure: unknown): NetworkError {
  if (failure instanceof NetworkError) return failure;
  return new NetworkError(failure instanceof Error && failure.message !== "" ? failure.message : "Failed to fetch");
}

const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

/**
 * The answer with a body that fails as a request without an answer does: a
 * read that fails (the connection reset halfway) and a body that sends
 * nothing for 15 s (the request is aborted then) are NetworkErrors. Only the
 * waits for bytes count, never the reader's own pauses.
 */
function watchedBody(response: Response, abort: AbortController): Response {
  const source = response.body;
  // An answer that has no content by its status (a deletion's 204) may still come with an
  // empty body stream, which no Response can be made with again: there is nothing to watch.
  if (source === null || NULL_BODY_STATUSES.has(response.status)) return response;
  const reader = source.getReader();
  let idle: ReturnType<typeof setTimeout> | undefined;
  // Failed or cancelled: a read still under way then has no stream to go to.
  let ended = false;
  const body = new ReadableStream<Uint8Array>({
    async pull(controller) {
      const fail = (failure: unknown) => {
        if (ended) return;
        ended = true;
        controller.error(asNetworkError(failure));
      };
      idle = setTimeout(() => {
        fail(new NetworkError("The answer stopped arriving for 15 seconds"));
        abort.abort();
        reader.cancel().catch(() => {});
      }, BODY_IDLE_TIMEOUT_MS);
      try {
        const { done, value } = await reader.read();
        if (ended) return;
        if (done) controller.close();
        else controller.enqueue(value);
      } catch (failure) {
        fail(failure);
      } finally {
        clearTimeout(idle);
      }
    },
    cancel(reason) {
      ended = true;
      clearTimeout(idle);
      return reader.cancel(reason);
    },
  });
  return new Response(body, { status: response.status, statusText: response.statusText, headers: response.headers });
}

async function readJson<T>(response: Response): Promise<T> {
  const text = await readText(response);
  return (text === "" ? {} : JSON.parse(text)) as T;
}

export type { ThreadPreviewRequest } from "./threadPreview";

/** The read was stopped by its caller. */
export const READ_STOPPED = "The read was stopped";

/**
 * The answer's preview, once its first screen is certain (the rest of the
 * answer cancelled), or what the whole answer gives.
 */
async function readSkimming(
  response: Response,
  skim: ReturnType<typeof createThreadSkim>,
  request: ThreadPreviewRequest,
  stop: AbortSignal | undefined,
): Promise<GmailThread | ThreadPreview> {
  if (!response.body) {
    skim.push(await response.text());
    return skim.end();
  }
  const stream = response.body.getReader();
  // Cancelling the body ends the load: the engine takes in no more of it.
  const cancel = () => void stream.cancel().catch(() => {});
  stop?.addEventListener("abort", cancel, { once: true });
  const decoder = new TextDecoder();
  try {
    for (;;) {
      const { done, value } = await stream.read();
      if (stop?.aborted) throw new Error(READ_STOPPED);
      if (done) break;
      const early = skim.push(decoder.decode(value, { stream: true }));
      const preview = early && (await withLater(early, request));
      if (preview) {
        cancel();
        return preview;
      }
    }
    skim.push(decoder.decode());
    return skim.end();
  } catch (failure) {
    cancel();
    throw failure;
  } finally {
    stop?.removeEventListener("abort", cancel);
  }
}

/** The early screen as given, with the messages read on their own after it; undefined (read on) when they failed. */
async function withLater(early: EarlyScreen, request: ThreadPreviewRequest): Promise<ThreadPreview | undefined> {
  const unread = early.complete ? "messages" : "parts";
  if (!early.later) return { ...early.preview, unread };
  const later = await request.later!.messages.catch(() => undefined);
  if (!later || later.some((message, i) => message.id !== request.later!.ids[i])) return undefined;
  const { thread } = early.preview;
  return { ...early.preview, thread: { ...thread, messages: [...(thread.messages ?? []), ...later] }, unread };
}

/**
 * The body as text, read piece by piece (`onReceived` hears the bytes so
 * far), so that a body that fails halfway fails with the stream's own error.
 */
async function readText(response: Response, onReceived?: (bytes: number) => void): Promise<string> {
  if (!response.body) return "";
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  const pieces: string[] = [];
  let received = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      pieces.push(decoder.decode(value, { stream: true }));
      received += value.length;
      onReceived?.(received);
    }
  } catch (failure) {
    throw asNetworkError(failure);
  }
  pieces.push(decoder.decode());
  return pieces.join("");
}

export function batchRequestBody(boundary: string, ids: readonly string[]): string {
  return batchBody(
    boundary,
    ids.map((id) => `${REST_PATH}/threads/${idSegment(id)}${METADATA_QUERY}`),
  );
}

function batchBody(boundary: string, paths: readonly string[]): string {
  const items = paths.map((path, i) =>
    [`--${boundary}`, "Content-Type: application/http", `Content-ID: <item${i}>`, "", `GET ${path}`, ""].join("\r\n"),
  );
  return `${items.join("\r\n")}\r\n--${boundary}--`;
}
