// The page's Gmail client, bound to one access token and made anew for every
// operation. It keeps no state besides the token: no cache, no retry, no
// refresh. Each operation is one HTTPS request.

import { pageConfig } from "../config";
import type { GmailLabel, GmailMessage, GmailThread, GmailThreadList, UserProfile } from "./gmail";
import { encodeRawMessage, type OutgoingMessage } from "./mime/outgoingMessage";
import type { Copies } from "./messages";
import type { ReplyFields } from "./replyFields";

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

function draftMessage(message: OutgoingMessage, threadId: string | undefined): { raw: string; threadId?: string } {
  const raw = encodeRawMessage(message);
  return threadId === undefined ? { raw } : { raw, threadId };
}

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

/** What one batch answer held: the threads by id, and the ids whose items failed for a passing reason. */
export interface BatchMetadata {
  threads: Map<string, GmailThread>;
  /** Ids whose items answered 429 or a 5xx; worth asking for once more. */
  retryable: string[];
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
    const response = await this.#fetch(this.#gmailBase + REST_PATH + path, {
      method: "GET",
      headers: { Authorization: `Bearer ${this.accessToken}` },
    });
    if (!response.ok) throw new Error(`Gmail API error: ${response.status} ${response.statusText}`);
    const declared = Number(response.headers.get("Content-Length") ?? "");
    // The answer is JSON around base64url: about 4/3 of the bytes.
    const total = declared > 0 ? declared : expectedSize ? Math.ceil((expectedSize * 4) / 3) : 0;
    const text = onProgress && total > 0 && response.body ? await readWithProgress(response.body, total, onProgress) : await response.text();
    const answer = JSON.parse(text) as { data?: unknown };
    if (typeof answer.data !== "string") throw new Error("Gmail API error: attachment without data");
    return answer.data;
  }

  async listLabels(): Promise<GmailLabel[]> {
    const answer = await this.#rest<{ labels?: GmailLabel[] }>("GET", "/labels");
    return answer.labels ?? [];
  }

  async getUserProfile(): Promise<UserProfile> {
    const response = await this.#fetch(this.#userinfoBase + USERINFO_PATH, {
      method: "GET",
      headers: { Authorization: `Bearer ${this.accessToken}` },
    });
    if (!response.ok) throw new Error("Failed to fetch profile");
    const info = JSON.parse(await response.text()) as Partial<UserProfile>;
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

  async trashThread(id: string): Promise<void> {
    await this.#rest("POST", `/threads/${idSegment(id)}/trash`);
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
    const raw = encodeRawMessage(message);
    await this.#rest("POST", "/messages/send", threadId === undefined ? { raw } : { raw, threadId });
  }

  /** Saves a new draft; with `threadId` it belongs to that thread. */
  async createDraft(message: OutgoingMessage, threadId?: string): Promise<DraftRef> {
    return draftRef(await this.#rest<DraftAnswer>("POST", "/drafts", { message: draftMessage(message, threadId) }));
  }

  /** Replaces a draft's content; Gmail gives its message a new id. */
  async updateDraft(id: string, message: OutgoingMessage, threadId?: string): Promise<DraftRef> {
    return draftRef(await this.#rest<DraftAnswer>("PUT", `/drafts/${idSegment(id)}`, { id, message: draftMessage(message, threadId) }));
  }

  /** Sends a draft with this content; a draft is sent once, after that its id is gone. */
  async sendDraft(id: string, message: OutgoingMessage, threadId?: string): Promise<void> {
    await this.#rest("POST", "/drafts/send", { id, message: draftMessage(message, threadId) });
  }

  async deleteDraft(id: string): Promise<void> {
    await this.#rest("DELETE", `/drafts/${idSegment(id)}`);
  }

  async listDrafts(): Promise<DraftRef[]> {
    const answer = await this.#rest<{ drafts?: DraftAnswer[] }>("GET", "/drafts?maxResults=100");
    return (answer.drafts ?? []).map(draftRef);
  }

  /**
   * Labels with their counts (`threadsUnread`, ...), many in one multipart
   * request; labels whose items failed are left out.
   */
  async batchGetLabels(ids: readonly string[]): Promise<Map<string, GmailLabel>> {
    if (ids.length === 0) return new Map();
    const paths = ids.map((id) => `${REST_PATH}/labels/${idSegment(id)}`);
    const answer = await this.#batch(paths);
    return parseBatchResponse(answer.contentType, answer.text).threads as unknown as Map<string, GmailLabel>;
  }

  /**
   * The recipients' headers (To, Cc, Bcc) of the user's latest sent messages:
   * one list and one batch request.
   */
  async getSentRecipients(count = 100): Promise<GmailMessage[]> {
    const list = await this.#rest<{ messages?: Array<{ id: string }> }>("GET", `/messages?labelIds=SENT&maxResults=${count}`);
    const ids = (list.messages ?? []).map((message) => message.id);
    if (ids.length === 0) return [];
    const query = "?format=metadata&metadataHeaders=To&metadataHeaders=Cc&metadataHeaders=Bcc";
    const answer = await this.#batch(ids.map((id) => `${REST_PATH}/messages/${idSegment(id)}${query}`));
    return [...parseBatchResponse(answer.contentType, answer.text, ids).threads.values()] as unknown as GmailMessage[];
  }

  /** Metadata of many threads in one multipart request; failed items are left out. */
  async batchGetThreadMetadata(ids: readonly string[]): Promise<Map<string, GmailThread>> {
    return (await this.batchGetThreadMetadataItems(ids)).threads;
  }

  /** As batchGetThreadMetadata, also naming the items that failed for a passing reason. */
  async batchGetThreadMetadataItems(ids: readonly string[]): Promise<BatchMetadata> {
    if (ids.length === 0) return { threads: new Map(), retryable: [] };
    const answer = await this.#batch(ids.map((id) => `${REST_PATH}/threads/${idSegment(id)}${METADATA_QUERY}`));
    return parseBatchResponse(answer.contentType, answer.text, ids);
  }

  /** One POST to the batch endpoint with a GET item per path. */
  async #batch(paths: readonly string[]): Promise<{ contentType: string; text: string }> {
    const boundary = `batch_inbox_${this.#now()}`;
    const response = await this.#fetch(this.#gmailBase + BATCH_PATH, {
      method: "POST",
      headers: {
        Authorization: `Bearer ${this.accessToken}`,
        "Content-Type": `multipart/mixed; boundary=${boundary}`,
      },
      body: batchBody(boundary, paths),
    });
    if (!response.ok) throw new Error(`Batch API error: ${response.status} ${response.statusText}`);
    const text = await response.text();
    return { contentType: response.headers.get("Content-Type") ?? "", text };
  }

  async #rest<T>(method: "GET" | "POST" | "PUT" | "DELETE", path: string, body?: object): Promise<T> {
    const init: RequestInit = {
      method,
      headers: { Authorization: `Bearer ${this.accessToken}`, "Content-Type": "application/json" },
    };
    if (body !== undefined) init.body = JSON.stringify(body);
    const response = await this.#fetch(this.#gmailBase + REST_PATH + path, init);
    if (!response.ok) throw new Error(await gmailErrorText(response));
    const text = await response.text();
    return (text === "" ? {} : JSON.parse(text)) as T;
  }
}

/** "Gmail API error: 503 Service Unavailable", with the service's own message when it sent one. */
async function gmailErrorText(response: Response): Promise<string> {
  const base = `Gmail API error: ${response.status} ${response.statusText}`;
  try {
    const message = (JSON.parse(await response.text()) as { error?: { message?: unknown } }).error?.message;
    return typeof message === "string" && message !== "" && message !== response.statusText ? `${base}: ${message}` : base;
  } catch {
    return base;
  }
}

async function readWithProgress(body: ReadableStream<Uint8Array>, total: number, onProgress: (fraction: number) => void): Promise<string> {
  const reader = body.getReader();
  const chunks: Uint8Array[] = [];
  let received = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    chunks.push(value);
    received += value.length;
    onProgress(Math.min(1, received / total));
  }
  const whole = new Uint8Array(received);
  let at = 0;
  for (const chunk of chunks) {
    whole.set(chunk, at);
    at += chunk.length;
  }
  return new TextDecoder().decode(whole);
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

const HEADER_END = "\r\n\r\n";

function isRetryableStatus(status: number): boolean {
  return status === 429 || (status >= 500 && status <= 599);
}

/**
 * Splits a multipart batch answer into threads by id. Pieces that cannot be
 * read, and error answers (which carry no id), are left out. `ids` is the
 * request's order; it only serves to name the items worth asking for again.
 */
export function parseBatchResponse(contentType: string, text: string, ids: readonly string[] = []): BatchMetadata {
  const at = contentType.indexOf("boundary=");
  if (at < 0) throw new Error("No boundary in batch response");
  const boundary = contentType.slice(at + "boundary=".length).trim();
  const threads = new Map<string, GmailThread>();
  const retryable: string[] = [];
  let unnamedRetry = false;
  for (const raw of text.split(`--${boundary}`)) {
    const piece = raw.trim();
    if (piece === "" || piece === "--") continue;
    const mimeEnd = piece.indexOf(HEADER_END);
    if (mimeEnd < 0) continue;
    const mimeHeaders = piece.slice(0, mimeEnd);
    const rest = piece.slice(mimeEnd + HEADER_END.length);
    const httpEnd = rest.indexOf(HEADER_END);
    if (httpEnd < 0) continue;
    const status = Number.parseInt(/^HTTP\/[\d.]+\s+(\d{3})/.exec(rest)?.[1] ?? "", 10);
    let parsed: unknown;
    try {
      parsed = JSON.parse(rest.slice(httpEnd + HEADER_END.length).trim());
    } catch {
      parsed = undefined;
    }
    const id = (parsed as { id?: unknown } | null | undefined)?.id;
    if (typeof id === "string" && id !== "") {
      threads.set(id, parsed as GmailThread);
    } else if (isRetryableStatus(status)) {
      const index = /Content-ID:\s*<(?:response-)?item(\d+)>/i.exec(mimeHeaders)?.[1];
      const retryId = index === undefined ? undefined : ids[Number(index)];
      if (retryId === undefined) unnamedRetry = true;
      else retryable.push(retryId);
    }
  }
  if (unnamedRetry) {
    // An answer we cannot tie to its item: ask again for everything missing.
    for (const id of ids) if (!threads.has(id) && !retryable.includes(id)) retryable.push(id);
  }
  return { threads, retryable: retryable.filter((id) => !threads.has(id)) };
}
