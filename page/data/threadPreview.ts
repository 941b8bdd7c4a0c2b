// The first screen of a thread of one large message, read from the start of
// its threads.get answer while the rest is still arriving. A preview is given
// only when the whole answer is certain to show the same first screen: the
// thread has the one message the listing knew of, its body is the payload
// itself (no parts whose choice or inline images could come later; Gmail gives
// parts only to multipart and message parts), the body's start reads the
// same whatever its remaining bytes hold, and the body is over the limit in
// any reading of them: by the units read so far, or by the byte count the
// service gives before the data (its `size`). Anything else gives no preview, and
// the reader waits for the whole answer as before. Whether a message arrived
// after the listing, the answer tells only at its end: the store asks the
// thread's metadata after a preview, and reads a thread that changed whole.

import type { GmailMessage, GmailMessagePart, GmailThread } from "./gmail";
import { createPrefixScanner, type PathStep, type ValueVerdict } from "./jsonPrefix";
import { base64ToBytes } from "./mime/base64";
import { certainTextStart, fewestUnits, metaCharset } from "./mime/charsets";
import { decodeEncodedWords } from "./mime/encodedWords";
import { partCharset, partHeader, partText } from "./mime/partText";

/** What the listing knew of a thread that held one message. */
export interface SoleMessage {
  id: string;
  /** Milliseconds since the epoch, as the listing had it; a message's own never changes. */
  internalDate?: string;
}

export interface PreviewWanted {
  /** The body's first units that must be certain. */
  exactChars: number;
  /** A preview is given only for a body longer than this. */
  longerThan: number;
}

export interface ThreadPreview {
  /** The thread with its one message, whose body holds no data. */
  thread: GmailThread;
  /** The body's first `exactChars` units, exactly as the whole answer gives them. */
  bodyStart: string;
  isHtml: boolean;
}

/** Whether a threads.get answer was read only as far as its preview. */
export function isThreadPreview(answer: GmailThread | ThreadPreview): answer is ThreadPreview {
  return "bodyStart" in answer;
}

const DATA_PATH = ["messages", 0, "payload", "body", "data"];
/** Headers and the other members before the body are a few kilobytes; past this the answer is not one to preview. */
const MAX_TEXT_BEFORE_BODY = 1_000_000;

function samePath(path: readonly PathStep[], wanted: readonly PathStep[]): boolean {
  return path.length === wanted.length && path.every((step, i) => step === wanted[i]);
}

function verdictOf(path: readonly PathStep[], first: string): ValueVerdict {
  if (samePath(path, DATA_PATH)) return first === '"' ? "found" : "give-up";
  // A second message, or parts in the payload: the first screen depends on more than this body.
  if (path.length === 2 && path[0] === "messages" && path[1] !== 0) return "give-up";
  if (samePath(path, ["messages", 0, "payload", "parts"])) return "give-up";
  return "read";
}

/** The message as the preview shows it, when the members before its body allow one. */
export function previewMessage(thread: GmailThread, threadId: string, sole: SoleMessage): GmailMessage | undefined {
  if (thread.id !== undefined && thread.id !== threadId) return undefined;
  const message = thread.messages?.[0];
  if (!message || message.id !== sole.id) return undefined;
  const labels = message.labelIds;
  if (!Array.isArray(labels) || labels.includes("DRAFT")) return undefined;
  const internalDate = message.internalDate ?? sole.internalDate;
  if (internalDate === undefined) return undefined;
  const payload = message.payload;
  if (!payload || !isBodyLeaf(payload)) return undefined;
  const { data: _data, ...body } = payload.body ?? {};
  return { ...message, internalDate, payload: { ...payload, body } };
}

// A payload that is itself the body, as the message structure reads it: text
// other than a calendar, without a file name and not an attachment.
function isBodyLeaf(payload: GmailMessagePart): boolean {
  const mimeType = typeof payload.mimeType === "string" ? payload.mimeType.toLowerCase() : "";
  if (!mimeType.startsWith("text/") || mimeType === "text/calendar") return false;
  if (typeof payload.filename !== "string" || decodeEncodedWords(payload.filename).trim() !== "") return false;
  if (!Array.isArray(payload.headers) || payload.parts !== undefined || payload.body?.attachmentId !== undefined) return false;
  return partHeader(payload, "Content-Disposition").split(";")[0].trim().toLowerCase() !== "attachment";
}

const BASE64URL = /^[A-Za-z0-9_-]*$/;

/**
 * The body's certain start from the base64url that arrived (`complete` when its
 * string has closed), or "more" to wait for more, or undefined when no amount
 * of it will do.
 */
export function certainBodyStart(payload: GmailMessagePart, data: string, complete: boolean, wanted: PreviewWanted): string | "more" | undefined {
  const isHtml = payload.mimeType === "text/html";
  if (complete) {
    let text: string;
    try {
      text = partText({ ...payload, body: { ...payload.body, data } });
    } catch {
      return undefined;
    }
    return text.length > wanted.longerThan ? text.slice(0, wanted.exactChars) : undefined;
  }
  const usable = data.slice(0, data.length - (data.length % 4));
  if (!BASE64URL.test(usable)) return undefined;
  const bytes = base64ToBytes(usable);
  const declared = partCharset(payload);
  // A meta charset is read from the first kilobyte, as the whole body's would be.
  if (declared === "" && isHtml && bytes.length < 1024) return "more";
  const labels = [declared, declared === "" && isHtml ? metaCharset(bytes) : ""];
  const start = certainTextStart(bytes, ...labels);
  if (start.text.length < wanted.exactChars) return start.grows ? "more" : undefined;
  const wholeAtLeast = Math.max(start.wholeAtLeast, fewestUnits(bodySize(payload), ...labels));
  return wholeAtLeast > wanted.longerThan ? start.text.slice(0, wanted.exactChars) : "more";
}

/** The body's bytes as the service counts them (its `size`, before any charset), or 0 when it says none. */
function bodySize(payload: GmailMessagePart): number {
  const size = payload.body?.size;
  return typeof size === "number" && Number.isFinite(size) && size > 0 ? size : 0;
}

/**
 * How much base64url to wait for before reading the body's start: enough for
 * the units wanted when the body's size already makes it long enough (in its
 * declared charset, or as UTF-8), else enough for a body over the limit.
 */
function firstTry(payload: GmailMessagePart, wanted: PreviewWanted): number {
  const long = fewestUnits(bodySize(payload), partCharset(payload)) > wanted.longerThan;
  return Math.ceil(((long ? wanted.exactChars : wanted.longerThan) * 4) / 3);
}

/**
 * Reads a threads.get answer's text as it arrives; `push` takes each new piece
 * and gives the preview once, when it is certain. After a preview or a
 * give-up it keeps nothing and reads nothing more.
 */
export function createThreadPreviewReader(threadId: string, sole: SoleMessage, wanted: PreviewWanted) {
  const scanner = createPrefixScanner(verdictOf);
  let head = "";
  let message: GmailMessage | undefined;
  let data: string[] = [];
  let dataLength = 0;
  let nextTry = 0;
  let done = false;

  const giveUp = (): undefined => {
    done = true;
    head = "";
    data = [];
    return undefined;
  };

  const readHead = (piece: string): ThreadPreview | undefined => {
    head += piece;
    const scan = scanner.scan(head);
    if (scan.kind === "gave-up") return giveUp();
    if (scan.kind === "more") return head.length > MAX_TEXT_BEFORE_BODY ? giveUp() : undefined;
    let partial: GmailThread;
    try {
      partial = JSON.parse(`${head.slice(0, scan.at)}""${scan.closers}`) as GmailThread;
    } catch {
      return giveUp();
    }
    message = previewMessage(partial, threadId, sole);
    if (!message) return giveUp();
    const rest = head.slice(scan.at + 1);
    head = "";
    // Fewer bytes than units cannot be: no use decoding before there are enough.
    nextTry = firstTry(message.payload!, wanted);
    return readData(rest);
  };

  const readData = (piece: string): ThreadPreview | undefined => {
    const end = piece.indexOf('"');
    const complete = end >= 0;
    const arrived = complete ? piece.slice(0, end) : piece;
    data.push(arrived);
    dataLength += arrived.length;
    if (!complete && dataLength < nextTry) return undefined;
    const joined = data.join("");
    data = [joined];
    // Only as much as the next try needs is decoded: a piece may bring megabytes at once.
    let start: string | "more" | undefined;
    for (;;) {
      const cut = joined.length > nextTry ? nextTry - (nextTry % 4) : joined.length;
      const whole = complete && cut === joined.length;
      start = certainBodyStart(message!.payload!, joined.slice(0, cut), whole, wanted);
      if (start === undefined || (start === "more" && whole)) return giveUp();
      if (start !== "more") break;
      nextTry = Math.ceil(Math.max(nextTry, cut) * 1.25);
      if (cut === joined.length) return undefined;
    }
    const preview: ThreadPreview = {
      thread: { id: threadId, messages: [message!] },
      bodyStart: start,
      isHtml: (message!.payload!.mimeType ?? "").toLowerCase() === "text/html",
    };
    giveUp();
    return preview;
  };

  return {
    /** True once the reader has given its preview or given up. */
    done: () => done,
    push(piece: string): ThreadPreview | undefined {
      if (done || piece === "") return undefined;
      return message === undefined ? readHead(piece) : readData(piece);
    },
  };
}
