// The Gmail REST API for the signed-in user, with Google's resource shapes and error bodies.
// Shared by direct requests and the parts of a batch request.

import { MailboxError, type Mailbox, type Message, type Thread, addressedTo } from "./mailbox";
import { type MimePart, base64UrlDecode, headerValue, parseMessage } from "./mime";
import { messageMatches, parseQuery } from "./search";
import { GMAIL_SCOPE, type TokenRegistry } from "./tokens";
import { Base64UrlText, jsonPieces, piecesText, type JsonPieces } from "./jsonAnswer";
import { fromUpload, isUploadPath, jsonBodyRefusal, UPLOAD_PREFIX } from "./upload";

export interface ApiRequest {
  method: string;
  path: string;
  query: string;
  headers: Record<string, string>;
  body: Buffer;
}

export interface ApiResponse {
  status: number;
  headers: Record<string, string>;
  body: string | Buffer;
  /** The body as pieces to stream, when it holds large base64url members. */
  pieces?: JsonPieces;
}

const JSON_TYPE = "application/json; charset=UTF-8";

export function jsonResponse(status: number, value: unknown, extra: Record<string, string> = {}): ApiResponse {
  // Google pretty-prints its JSON answers unless asked not to.
  const headers = { "Content-Type": JSON_TYPE, ...extra };
  const pieces = jsonPieces(value);
  if (pieces.length === 1) return { status, headers, body: pieces[0] as string };
  // The whole text is built only for a reader that wants it (a batch part).
  return {
    status,
    headers,
    pieces,
    get body() {
      return piecesText(pieces);
    },
  };
}

const STATUS_NAMES: Record<number, string> = {
  400: "INVALID_ARGUMENT",
  401: "UNAUTHENTICATED",
  403: "PERMISSION_DENIED",
  404: "NOT_FOUND",
  405: "METHOD_NOT_ALLOWED",
  429: "RESOURCE_EXHAUSTED",
  500: "INTERNAL",
  503: "UNAVAILABLE",
};

const REASONS: Record<number, string> = {
  400: "invalidArgument",
  403: "forbidden",
  404: "notFound",
  405: "methodNotAllowed",
  429: "rateLimitExceeded",
  500: "backendError",
  503: "backendError",
};

export function googleError(code: number, message: string, errorExtra: Record<string, string> = {}, headers: Record<string, string> = {}): ApiResponse {
  return jsonResponse(
    code,
    {
      error: {
        code,
        message,
        errors: [{ message, domain: "global", reason: REASONS[code] ?? "unknown", ...errorExtra }],
        status: STATUS_NAMES[code] ?? "UNKNOWN",
      },
    },
    headers,
  );
}

const NOT_FOUND = "Requested entity was not found.";

function unauthenticated(missing: boolean): ApiResponse {
  const message = missing
    ? "Request is missing required authentication credential. Expected OAuth 2 access token, login cookie or other valid authentication credential. See https://developers.google.com/identity/sign-in/web/devconsole-project."
    : "Request had invalid authentication credentials. Expected OAuth 2 access token, login cookie or other valid authentication credential. See https://developers.google.com/identity/sign-in/web/devconsole-project.";
  const body = {
    error: {
      code: 401,
      message,
      errors: [
        {
          message: missing ? "Login Required." : "Invalid Credentials",
          domain: "global",
          reason: missing ? "required" : "authError",
          location: "Authorization",
          locationType: "header",
        },
      ],
      status: "UNAUTHENTICATED",
    },
  };
  return jsonResponse(401, body, {
    "WWW-Authenticate": missing ? 'Bearer realm="https://accounts.google.com/"' : 'Bearer realm="https://accounts.google.com/", error="invalid_token"',
  });
}

export function bearerOf(req: { headers: Record<string, string>; query: string }): string | undefined {
  const auth = req.headers["authorization"];
  if (auth) {
    const m = /^Bearer\s+(.+)$/i.exec(auth.trim());
    return m ? m[1]!.trim() : undefined;
  }
  return new URLSearchParams(req.query).get("access_token") ?? undefined;
}

// Checks the bearer token and its scopes; null when the call may go on.
export function checkAuth(tokens: TokenRegistry, req: { headers: Record<string, string>; query: string }, allowed: string[]): ApiResponse | null {
  const token = bearerOf(req);
  if (!token) return unauthenticated(true);
  const info = tokens.describeAccessToken(token);
  if (!info) return unauthenticated(false);
  if (!info.scopes.some((s) => allowed.includes(s))) {
    return googleError(403, "Request had insufficient authentication scopes.", { reason: "insufficientPermissions" }, {
      "WWW-Authenticate": `Bearer realm="https://accounts.google.com/", error="insufficient_scope", scope="${allowed.join(" ")}"`,
    });
  }
  return null;
}

const READ_SCOPES = [GMAIL_SCOPE, "https://www.googleapis.com/auth/gmail.modify", "https://www.googleapis.com/auth/gmail.readonly"];
const MODIFY_SCOPES = [GMAIL_SCOPE, "https://www.googleapis.com/auth/gmail.modify"];
const SEND_SCOPES = [GMAIL_SCOPE, "https://www.googleapis.com/auth/gmail.modify", "https://www.googleapis.com/auth/gmail.send"];
const SETTINGS_SCOPES = [...READ_SCOPES, "https://www.googleapis.com/auth/gmail.settings.basic"];
const LABEL_SCOPES = [...READ_SCOPES, "https://www.googleapis.com/auth/gmail.labels"];
const LABEL_WRITE_SCOPES = [...MODIFY_SCOPES, "https://www.googleapis.com/auth/gmail.labels"];

type Route = { method: string; pattern: RegExp; name: string; scopes: string[] };

const ROUTES: Route[] = [
  { method: "GET", pattern: /^\/threads$/, name: "threads.list", scopes: READ_SCOPES },
  { method: "GET", pattern: /^\/threads\/([^/]+)$/, name: "threads.get", scopes: READ_SCOPES },
  { method: "POST", pattern: /^\/threads\/([^/]+)\/modify$/, name: "threads.modify", scopes: MODIFY_SCOPES },
  { method: "POST", pattern: /^\/threads\/([^/]+)\/trash$/, name: "threads.trash", scopes: MODIFY_SCOPES },
  { method: "POST", pattern: /^\/threads\/([^/]+)\/untrash$/, name: "threads.untrash", scopes: MODIFY_SCOPES },
  { method: "GET", pattern: /^\/messages$/, name: "messages.list", scopes: READ_SCOPES },
  { method: "GET", pattern: /^\/messages\/([^/]+)$/, name: "messages.get", scopes: READ_SCOPES },
  { method: "GET", pattern: /^\/messages\/([^/]+)\/attachments\/([^/]+)$/, name: "messages.attachments.get", scopes: READ_SCOPES },
  { method: "POST", pattern: /^\/messages\/send$/, name: "messages.send", scopes: SEND_SCOPES },
  { method: "POST", pattern: /^\/messages\/([^/]+)\/modify$/, name: "messages.modify", scopes: MODIFY_SCOPES },
  { method: "POST", pattern: /^\/messages\/([^/]+)\/trash$/, name: "messages.trash", scopes: MODIFY_SCOPES },
  { method: "GET", pattern: /^\/labels$/, name: "labels.list", scopes: LABEL_SCOPES },
  { method: "GET", pattern: /^\/labels\/([^/]+)$/, name: "labels.get", scopes: LABEL_SCOPES },
  { method: "POST", pattern: /^\/labels$/, name: "labels.create", scopes: LABEL_WRITE_SCOPES },
  { method: "GET", pattern: /^\/profile$/, name: "users.getProfile", scopes: READ_SCOPES },
  { method: "POST", pattern: /^\/drafts\/send$/, name: "drafts.send", scopes: SEND_SCOPES },
  { method: "GET", pattern: /^\/drafts$/, name: "drafts.list", scopes: READ_SCOPES },
  { method: "POST", pattern: /^\/drafts$/, name: "drafts.create", scopes: MODIFY_SCOPES },
  { method: "GET", pattern: /^\/drafts\/([^/]+)$/, name: "drafts.get", scopes: READ_SCOPES },
  { method: "PUT", pattern: /^\/drafts\/([^/]+)$/, name: "drafts.update", scopes: MODIFY_SCOPES },
  { method: "DELETE", pattern: /^\/drafts\/([^/]+)$/, name: "drafts.delete", scopes: MODIFY_SCOPES },
  { method: "GET", pattern: /^\/settings\/sendAs$/, name: "settings.sendAs.list", scopes: SETTINGS_SCOPES },
];

const PREFIX = /^\/gmail\/v1\/users\/([^/]+)(\/.*)?$/;

// Endpoint name of a Gmail REST path ("gmail.threads.get"), or null when it is not one.
export function gmailEndpoint(method: string, path: string): string | null {
  const m = PREFIX.exec(isUploadPath(path) ? path.slice(UPLOAD_PREFIX.length) : path);
  if (!m) return null;
  const rest = m[2] ?? "";
  const route = ROUTES.find((r) => r.pattern.test(rest) && r.method === method);
  return `gmail.${route?.name ?? "unknown"}`;
}

// Gmail ids are hexadecimal; other text is refused as malformed, not as missing.
function checkId(id: string): ApiResponse | null {
  return /^[0-9a-f]{1,20}$/i.test(id) ? null : googleError(400, "Invalid id value");
}

function partTree(part: MimePart, partId: string, messageId: string): Record<string, unknown> {
  const out: Record<string, unknown> = {
    partId,
    mimeType: part.mimeType,
    filename: part.filename ?? "",
    headers: part.headers.map((h) => ({ name: h.name, value: h.value })),
  };
  if (part.parts) {
    out["body"] = { size: part.mimeType === "message/rfc822" ? (part.body?.length ?? 0) : 0 };
    out["parts"] = part.parts.map((p, i) => partTree(p, childPartId(partId, i), messageId));
  } else if (part.filename || !part.mimeType.startsWith("text/")) {
    // Files, and any part that is not text, are fetched with messages.attachments.get.
    out["body"] = { attachmentId: attachmentIdOf(messageId, partId), size: part.body?.length ?? 0 };
  } else {
    const size = part.body?.length ?? 0;
    out["body"] = size > 0 ? { size, data: new Base64UrlText(part.body!) } : { size: 0 };
  }
  return out;
}

function childPartId(partId: string, index: number): string {
  return partId === "" ? String(index) : `${partId}.${index}`;
}

// Gmail's attachment ids are long opaque tokens; ours carry the message and part they name.
function attachmentIdOf(messageId: string, partId: string): string {
  return `ANGjdJ_${messageId}_${partId || "0"}`;
}

// The part with the given id, numbered as partTree numbers them.
export function partById(payload: MimePart, partId: string): MimePart | undefined {
  if (partId === "" || (partId === "0" && !payload.parts)) return payload;
  let part: MimePart | undefined = payload;
  for (const index of partId.split(".")) {
    part = part?.parts?.[Number(index)];
  }
  return part;
}

export type MessageFormat = "full" | "metadata" | "minimal" | "raw";

export function messageResource(m: Message, format: MessageFormat, metadataHeaders: string[] = []): Record<string, unknown> {
  const base: Record<string, unknown> = {
    id: m.id,
    threadId: m.threadId,
    labelIds: [...m.labelIds],
    snippet: m.snippet,
    sizeEstimate: Buffer.byteLength(m.raw, "utf8"),
    historyId: String(m.historyId),
    internalDate: String(m.internalDate),
  };
  if (base["labelIds"] && (base["labelIds"] as string[]).length === 0) delete base["labelIds"];
  if (format === "full") base["payload"] = partTree(m.payload, "", m.id);
  if (format === "metadata") {
    const wanted = metadataHeaders.map((h) => h.toLowerCase());
    base["payload"] = {
      partId: "",
      mimeType: m.payload.mimeType,
      filename: "",
      headers: m.payload.headers
        .filter((h) => wanted.length === 0 || wanted.includes(h.name.toLowerCase()))
        .map((h) => ({ name: h.name, value: h.value })),
    };
  }
  if (format === "raw") base["raw"] = new Base64UrlText(Buffer.from(m.raw, "utf8"));
  return base;
}

function threadResource(mailbox: Mailbox, t: Thread, format: MessageFormat, metadataHeaders: string[]): Record<string, unknown> {
  return {
    id: t.id,
    historyId: String(mailbox.historyOf(t)),
    messages: t.messages.map((m) => messageResource(m, format, metadataHeaders)),
  };
}

function parseFormat(value: string | null, allowRaw: boolean): MessageFormat | null {
  const f = (value ?? "full").toLowerCase();
  if (f === "full" || f === "metadata" || f === "minimal" || (allowRaw && f === "raw")) return f;
  return null;
}

function parseJsonBody(body: Buffer): { ok: true; value: Record<string, unknown> } | { ok: false; response: ApiResponse } {
  const text = body.toString("utf8").trim();
  if (text === "") return { ok: true, value: {} };
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value !== "object" || value === null || Array.isArray(value)) throw new Error("not an object");
    return { ok: true, value: value as Record<string, unknown> };
  } catch {
    return {
      ok: false,
      response: googleError(400, `Invalid JSON payload received. Unexpected token.\n${text.slice(0, 40)}\n^`),
    };
  }
}

function stringList(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
}

// Page tokens are opaque to clients; they carry an offset into the list.
function encodePageToken(offset: number): string {
  return String(offset * 7919 + 1000000007).padStart(20, "0");
}

function decodePageToken(token: string): number | null {
  if (!/^\d{20}$/.test(token)) return null;
  const n = Number(token) - 1000000007;
  return n >= 0 && n % 7919 === 0 ? n / 7919 : null;
}

export class GmailApi {
  constructor(
    private readonly mailbox: Mailbox,
    private readonly tokens: TokenRegistry,
    private readonly now: () => number = Date.now,
  ) {}

  handle(given: ApiRequest): ApiResponse {
    let req = given;
    const uploaded = isUploadPath(given.path);
    const m = PREFIX.exec(uploaded ? given.path.slice(UPLOAD_PREFIX.length) : given.path);
    if (!m) return googleError(404, "Not Found");
    const rest = m[2] ?? "";
    const candidates = ROUTES.filter((r) => r.pattern.test(rest));
    if (candidates.length === 0) return googleError(404, "Not Found");
    const route = candidates.find((r) => r.method === req.method);
    if (!route) return googleError(405, "Method Not Allowed");
    const denied = checkAuth(this.tokens, req, route.scopes);
    if (denied) return denied;
    if (uploaded) {
      const converted = fromUpload(route.name, req);
      if ("response" in converted) return converted.response;
      req = converted.req;
    } else {
      const refused = jsonBodyRefusal(route.name, req);
      if (refused) return refused;
    }
    const user = decodeURIComponent(m[1]!);
    if (user !== "me" && user.toLowerCase() !== this.mailbox.email.toLowerCase()) {
      return googleError(403, "Delegation denied for " + this.mailbox.email);
    }
    const [, id, subId] = route.pattern.exec(rest)!;
    const params = new URLSearchParams(req.query);
    try {
      if (route.name === "messages.attachments.get") return this.attachment(id!, decodeURIComponent(subId!));
      if (route.name.startsWith("drafts.")) return this.draftCall(route.name, id === undefined ? undefined : decodeURIComponent(id), params, req.body);
      return this.dispatch(route.name, id, params, req.body);
    } catch (e) {
      if (e instanceof MailboxError) return googleError(e.status, e.message);
      throw e;
    }
  }

  // messages.attachments.get: the part's bytes as base64url, with their size.
  private attachment(messageId: string, attachmentId: string): ApiResponse {
    const bad = checkId(messageId);
    if (bad) return bad;
    const msg = this.mailbox.message(messageId);
    if (!msg) return googleError(404, NOT_FOUND);
    const prefix = `ANGjdJ_${messageId}_`;
    const part = attachmentId.startsWith(prefix) ? partById(msg.payload, attachmentId.slice(prefix.length)) : undefined;
    if (!part || part.parts || !part.body) return googleError(400, "Invalid attachment token");
    return jsonResponse(200, { attachmentId, size: part.body.length, data: new Base64UrlText(part.body) });
  }

  private dispatch(name: string, id: string | undefined, params: URLSearchParams, body: Buffer): ApiResponse {
    if (id !== undefined && name !== "messages.send" && name !== "labels.get") {
      const bad = checkId(id);
      if (bad) return bad;
    }
    switch (name) {
      case "threads.list":
        return this.listThreads(params);
      case "threads.get": {
        const format = parseFormat(params.get("format"), false);
        if (!format) return googleError(400, `Invalid value at 'format' (type.googleapis.com/google.apps.gmail.v1.GetThreadRequest.Format), "${params.get("format")}"`);
        const t = this.mailbox.thread(id!);
        if (!t) return googleError(404, NOT_FOUND);
        return jsonResponse(200, threadResource(this.mailbox, t, format, params.getAll("metadataHeaders")));
      }
      case "threads.modify": {
        const parsed = parseJsonBody(body);
        if (!parsed.ok) return parsed.response;
        const add = stringList(parsed.value["addLabelIds"]);
        const remove = stringList(parsed.value["removeLabelIds"]);
        if (add.length === 0 && remove.length === 0) return googleError(400, "No label add or removes specified");
        const t = this.mailbox.modifyThread(id!, add, remove);
        return jsonResponse(200, threadResource(this.mailbox, t, "minimal", []));
      }
      case "threads.trash":
        return jsonResponse(200, threadResource(this.mailbox, this.mailbox.trashThread(id!), "minimal", []));
      case "threads.untrash":
        return jsonResponse(200, threadResource(this.mailbox, this.mailbox.untrashThread(id!), "minimal", []));
      case "messages.get": {
        const format = parseFormat(params.get("format"), true);
        if (!format) return googleError(400, `Invalid value at 'format', "${params.get("format")}"`);
        const msg = this.mailbox.message(id!);
        if (!msg) return googleError(404, NOT_FOUND);
        return jsonResponse(200, messageResource(msg, format, params.getAll("metadataHeaders")));
      }
      case "messages.list":
        return this.listMessages(params);
      case "messages.modify": {
        const parsed = parseJsonBody(body);
        if (!parsed.ok) return parsed.response;
        const [msg] = this.mailbox.modifyMessages([id!], stringList(parsed.value["addLabelIds"]), stringList(parsed.value["removeLabelIds"]));
        return jsonResponse(200, messageResource(msg!, "minimal"));
      }
      case "messages.trash":
        return jsonResponse(200, messageResource(this.mailbox.trashMessage(id!), "minimal"));
      case "messages.send":
        return this.send(body);
      case "labels.list":
        return jsonResponse(200, { labels: this.mailbox.listLabels() });
      case "labels.get": {
        const label = this.mailbox.label(decodeURIComponent(id!));
        if (!label) return googleError(404, "Requested entity was not found.");
        return jsonResponse(200, { ...label, ...this.mailbox.labelCounts(label.id) });
      }
      case "settings.sendAs.list":
        return jsonResponse(200, {
          sendAs: this.mailbox.sendAs().map((alias) => ({
            sendAsEmail: alias.email,
            displayName: alias.name,
            replyToAddress: "",
            signature: "",
            ...(alias.isPrimary ? { isPrimary: true, isDefault: true } : { treatAsAlias: true, verificationStatus: "accepted" }),
          })),
        });
      case "labels.create":
        return this.createLabel(body);
      case "users.getProfile": {
        const threads = this.mailbox.threads();
        return jsonResponse(200, {
          emailAddress: this.mailbox.email,
          messagesTotal: threads.reduce((n, t) => n + t.messages.length, 0),
          threadsTotal: threads.length,
          historyId: String(Math.max(1, ...threads.map((t) => this.mailbox.historyOf(t)))),
        });
      }
      default:
        return googleError(404, "Not Found");
    }
  }

  // Threads whose messages carry every asked label (and match q), newest activity first.
  private matchingThreads(params: URLSearchParams): Thread[] | ApiResponse {
    const labelIds = params.getAll("labelIds").flatMap((v) => v.split(",")).filter(Boolean);
    const q = params.get("q") ?? "";
    const query = parseQuery(q);
    const includeSpamTrash = params.get("includeSpamTrash") === "true";
    const asksTrash = labelIds.includes("TRASH") || labelIds.includes("SPAM") || query.mentionsTrashOrSpam;
    const now = this.now();
    return this.mailbox.threads().filter((t) => {
      const live = t.messages.filter(
        (m) => includeSpamTrash || asksTrash || !(m.labelIds.includes("TRASH") || m.labelIds.includes("SPAM")),
      );
      if (live.length === 0) return false;
      const threadLabels = new Set(live.flatMap((m) => m.labelIds));
      if (!labelIds.every((l) => threadLabels.has(l))) return false;
      return q.trim() === "" || live.some((m) => messageMatches(this.mailbox, m, query, now));
    });
  }

  private page<T>(items: T[], params: URLSearchParams, defaultSize: number): { slice: T[]; next?: string } | ApiResponse {
    const maxRaw = params.get("maxResults");
    let size = defaultSize;
    if (maxRaw !== null) {
      if (!/^\d+$/.test(maxRaw)) return googleError(400, `Invalid value at 'max_results' (TYPE_UINT32), "${maxRaw}"`);
      size = Math.min(500, Number(maxRaw) || defaultSize);
    }
    let offset = 0;
    const token = params.get("pageToken");
    if (token) {
      const decoded = decodePageToken(token);
      if (decoded === null) return googleError(400, "Invalid pageToken");
      offset = decoded;
    }
    const slice = items.slice(offset, offset + size);
    return offset + size < items.length ? { slice, next: encodePageToken(offset + size) } : { slice };
  }

  private listThreads(params: URLSearchParams): ApiResponse {
    const threads = this.matchingThreads(params);
    if (!Array.isArray(threads)) return threads;
    const paged = this.page(threads, params, 100);
    if (!("slice" in paged)) return paged;
    const out: Record<string, unknown> = {};
    if (paged.slice.length > 0) {
      out["threads"] = paged.slice.map((t) => ({
        id: t.id,
        snippet: t.messages[t.messages.length - 1]!.snippet,
        historyId: String(this.mailbox.historyOf(t)),
      }));
    }
    if (paged.next) out["nextPageToken"] = paged.next;
    out["resultSizeEstimate"] = threads.length;
    return jsonResponse(200, out);
  }

  private listMessages(params: URLSearchParams): ApiResponse {
    const threads = this.matchingThreads(params);
    if (!Array.isArray(threads)) return threads;
    const messages = threads.flatMap((t) => [...t.messages].reverse());
    const paged = this.page(messages, params, 100);
    if (!("slice" in paged)) return paged;
    const out: Record<string, unknown> = {};
    if (paged.slice.length > 0) out["messages"] = paged.slice.map((m) => ({ id: m.id, threadId: m.threadId }));
    if (paged.next) out["nextPageToken"] = paged.next;
    out["resultSizeEstimate"] = messages.length;
    return jsonResponse(200, out);
  }

  private draftCall(name: string, id: string | undefined, params: URLSearchParams, body: Buffer): ApiResponse {
    if (id !== undefined && !/^r-?\d{1,20}$/.test(id)) return googleError(400, "Invalid draft id");
    const summary = (draft: { id: string; message: Message }) => ({
      id: draft.id,
      message: { id: draft.message.id, threadId: draft.message.threadId, labelIds: draft.message.labelIds },
    });
    switch (name) {
      case "drafts.list": {
        // Gmail leaves out an empty list.
        const q = params.get("q") ?? "";
        const query = parseQuery(q);
        const now = this.now();
        const drafts = this.mailbox
          .listDrafts()
          .filter((draft) => q.trim() === "" || messageMatches(this.mailbox, draft.message, query, now))
          .map(summary);
        return jsonResponse(200, { ...(drafts.length > 0 ? { drafts } : {}), resultSizeEstimate: drafts.length });
      }
      case "drafts.get": {
        const message = this.mailbox.draftMessage(id!);
        if (!message) return googleError(404, NOT_FOUND);
        const format = parseFormat(params.get("format"), true);
        if (!format) return googleError(400, `Invalid value at 'format', "${params.get("format")}"`);
        return jsonResponse(200, { id, message: messageResource(message, format, params.getAll("metadataHeaders")) });
      }
      case "drafts.delete":
        this.mailbox.deleteDraft(id!);
        return { status: 204, headers: {}, body: "" };
      case "drafts.create":
      case "drafts.update": {
        const content = this.draftContent(body);
        if ("response" in content) return content.response;
        const draft =
          name === "drafts.create" ? this.mailbox.createDraft(content.raw, content.threadId) : this.mailbox.updateDraft(id!, content.raw, content.threadId);
        return jsonResponse(200, summary(draft));
      }
      case "drafts.send": {
        const parsed = parseJsonBody(body);
        if (!parsed.ok) return parsed.response;
        const draftId = parsed.value["id"];
        if (typeof draftId !== "string" || !this.mailbox.draftMessage(draftId)) return googleError(404, NOT_FOUND);
        const message = parsed.value["message"] as Record<string, unknown> | undefined;
        if (message && typeof message["raw"] === "string") {
          const content = this.draftContent(body);
          if ("response" in content) return content.response;
          this.mailbox.updateDraft(draftId, content.raw, content.threadId);
        }
        const draft = this.mailbox.draftMessage(draftId)!;
        const threadId = draft.threadId !== draft.id ? draft.threadId : undefined;
        const sent = this.send(Buffer.from(JSON.stringify({ raw: Buffer.from(draft.raw).toString("base64url"), ...(threadId ? { threadId } : {}) })));
        if (sent.status === 200) this.mailbox.takeDraft(draftId);
        return sent;
      }
      default:
        return googleError(404, "Not Found");
    }
  }

  // The message member of a draft resource: its raw bytes and thread.
  private draftContent(body: Buffer): { raw: Buffer; threadId?: string } | { response: ApiResponse } {
    const parsed = parseJsonBody(body);
    if (!parsed.ok) return { response: parsed.response };
    const message = parsed.value["message"];
    if (typeof message !== "object" || message === null) return { response: googleError(400, "Missing draft message") };
    const rawText = (message as Record<string, unknown>)["raw"];
    const raw = typeof rawText === "string" && rawText !== "" ? base64UrlDecode(rawText) : null;
    if (!raw) return { response: googleError(400, "Missing draft message") };
    const threadValue = (message as Record<string, unknown>)["threadId"];
    const threadId = typeof threadValue === "string" && threadValue !== "" ? threadValue : undefined;
    if (threadId && (checkId(threadId) || !this.mailbox.thread(threadId))) return { response: googleError(404, NOT_FOUND) };
    return threadId ? { raw, threadId } : { raw };
  }

  // Gmail refuses a name that an existing label already has, whatever its case.
  private createLabel(body: Buffer): ApiResponse {
    const parsed = parseJsonBody(body);
    if (!parsed.ok) return parsed.response;
    const name = parsed.value["name"];
    if (typeof name !== "string" || name.trim() === "") return googleError(400, "Invalid label name");
    if (this.mailbox.labelByName(name.trim())) return googleError(409, "Label name exists or conflicts");
    return jsonResponse(200, this.mailbox.createLabel(name.trim()));
  }

  private send(body: Buffer): ApiResponse {
    const parsed = parseJsonBody(body);
    if (!parsed.ok) return parsed.response;
    const rawText = parsed.value["raw"];
    if (typeof rawText !== "string" || rawText === "") return googleError(400, "'raw' RFC822 payload message string or uploading message via /upload/* URL required");
    const raw = base64UrlDecode(rawText);
    if (!raw) return googleError(400, `Invalid value at 'message.raw' (TYPE_BYTES), Base64 decoding failed for "${rawText.slice(0, 20)}"`);
    const payload = parseMessage(raw);
    const to = [headerValue(payload.headers, "To"), headerValue(payload.headers, "Cc"), headerValue(payload.headers, "Bcc")].filter(Boolean).join(",");
    if (!/@/.test(to)) return googleError(400, "Invalid To header");
    const threadIdValue = parsed.value["threadId"];
    const threadId = typeof threadIdValue === "string" && threadIdValue !== "" ? threadIdValue : undefined;
    let joinThread: string | undefined;
    if (threadId) {
      const bad = checkId(threadId);
      if (bad) return bad;
      const thread = this.mailbox.thread(threadId);
      if (!thread) return googleError(404, NOT_FOUND);
      // Gmail threads a sent message only when the subjects agree and it answers a message
      // of that thread; otherwise it starts a thread of its own.
      if (this.belongsTo(thread, payload)) joinThread = threadId;
    }
    const stored = this.mailbox.insertRaw(withSenderHeaders(raw, payload, this.mailbox, this.now()), {
      labelIds: ["SENT"],
      ...(joinThread ? { threadId: joinThread } : {}),
      internalDate: this.now(),
    });
    const self = addressedTo(stored, this.mailbox.email);
    if (self) this.mailbox.modifyMessages([stored.id], ["INBOX", "UNREAD", "CATEGORY_PERSONAL"]);
    return jsonResponse(200, { id: stored.id, threadId: stored.threadId, labelIds: this.mailbox.message(stored.id)!.labelIds });
  }

  private belongsTo(thread: Thread, payload: MimePart): boolean {
    const norm = (s: string | undefined) => (s ?? "").replace(/^\s*((re|fwd?|aw|sv)\s*:\s*)+/i, "").trim().toLowerCase();
    const subject = norm(headerValue(payload.headers, "Subject"));
    if (!thread.messages.some((m) => norm(headerValue(m.payload.headers, "Subject")) === subject)) return false;
    const refs = `${headerValue(payload.headers, "In-Reply-To") ?? ""} ${headerValue(payload.headers, "References") ?? ""}`;
    const ids: string[] = refs.match(/<[^>]+>/g) ?? [];
    return thread.messages.some((m) => ids.includes(headerValue(m.payload.headers, "Message-ID") ?? "\0"));
  }
}

// Gmail fills in Date and Message-ID when the sender left them out, and sends from the account.
function withSenderHeaders(raw: Buffer, payload: MimePart, mailbox: Mailbox, now: number): Buffer {
  const extra: string[] = [];
  if (!headerValue(payload.headers, "From")) extra.push(`From: ${mailbox.email}`);
  if (!headerValue(payload.headers, "Date")) extra.push(`Date: ${new Date(now).toUTCString().replace("GMT", "+0000")}`);
  if (!headerValue(payload.headers, "Message-ID")) extra.push(`Message-ID: ${mailbox.makeMessageId(now)}`);
  if (extra.length === 0) return raw;
  return Buffer.concat([Buffer.from(extra.join("\r\n") + "\r\n", "utf8"), raw]);
}
