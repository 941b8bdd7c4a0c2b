// A threads.get answer read as it arrives, with its large bodies read only as
// far as their first screen. Every body's data string of the answer passes
// through a taker: a short one is kept whole; a long one is kept only until its
// start is certain (the units a preview shows, exactly as the whole answer
// gives them, and the body over the limit in any reading of the rest), then
// skipped, so the answer's part tree, attachments and other messages all
// arrive while its megabytes are dropped as they pass.
//
// The first screen can often show before the answer ends: when the thread is
// the one the listing knew (its messages in order, the large one the newest),
// and the body just cut is the one its message shows whatever parts follow (the
// first HTML body, or a text payload of its own). The reader shows it then and
// hears of the whole part tree when the answer ends; an answer whose tree is
// complete at the cut (a single-part message) is not read further at all.

import type { GmailMessage, GmailMessagePart, GmailThread } from "./gmail";
import { createJsonSkimmer, type PathStep, type StringTaker } from "./jsonSkim";
import { base64ToBytes, base64UrlInto } from "./mime/base64";
import { certainTextStart, createUtf8Check, fewestUnits, metaCharset, utf8TextStart, windows1252Start } from "./mime/charsets";
import { chosenBodyPart, type BodyStarts } from "./mime/messageStructure";
import { partCharset, partText } from "./mime/partText";

/** What the listing knew of one of a thread's messages. */
export interface KnownMessage {
  id: string;
  /** Milliseconds since the epoch, as the listing had it; a message's own never changes. */
  internalDate?: string;
  sizeEstimate: number;
}

export interface PreviewWanted {
  /** The body's first units that must be certain. */
  exactChars: number;
  /** A preview is given only for a body longer than this. */
  longerThan: number;
}

export interface ThreadPreviewRequest extends PreviewWanted {
  /** The thread's messages as the listing knew them, oldest first; without them the preview waits for the answer's end. */
  known?: readonly KnownMessage[];
  /**
   * The newest of the known messages, small ones after the large, read on
   * their own (messages.get): the first screen then need not wait for this
   * answer to pass the large body before them.
   */
  later?: { ids: readonly string[]; messages: Promise<readonly GmailMessage[]> };
}

/** A first screen certain before the answer's end. */
export interface EarlyScreen {
  preview: ThreadPreview;
  /** Nothing after the cut can change the part tree (the body is the payload itself). */
  complete: boolean;
  /** The request's later messages belong after those of the preview, once they are in. */
  later: boolean;
}

export interface ThreadPreview {
  /** The thread; the bodies read only as far as their start hold no data. */
  thread: GmailThread;
  /** Those bodies' first units, exactly as the whole answer gives them: by message id, then part id. */
  starts: ReadonlyMap<string, BodyStarts>;
  /**
   * Set when the rest of the answer was left unread at the first screen: what
   * it could still tell. "messages": only a message that came since the
   * listing; "parts": the previewed message's later parts too (attachments,
   * inline images), so the answer must be read again, to its end, for them.
   */
  unread?: "messages" | "parts";
}

/** Whether a threads.get answer was read only as far as its preview. */
export function isThreadPreview(answer: GmailThread | ThreadPreview): answer is ThreadPreview {
  return "starts" in answer;
}

const BASE64URL = /^[A-Za-z0-9_-]*$/;

/** The charset labels a body's bytes are read in: the declared one, else an HTML body's meta charset. */
function labelsOf(payload: GmailMessagePart, bytes: Uint8Array): string[] {
  const declared = partCharset(payload);
  const isHtml = payload.mimeType === "text/html";
  return [declared, declared === "" && isHtml ? metaCharset(bytes) : ""];
}

/**
 * The body's certain start from the base64url that arrived (`complete` when its
 * string has closed), or "more" to wait for more, or undefined when no amount
 * of it will do.
 */
export function certainBodyStart(payload: GmailMessagePart, data: string, complete: boolean, wanted: PreviewWanted): string | "more" | undefined {
  const start = bodyStart(payload, data, complete, wanted);
  return typeof start === "object" ? (start.provisional ? undefined : start.text) : start;
}

/**
 * As `certainBodyStart`, but a UTF-8 start with letters beyond ASCII is given
 * too, marked provisional: it holds only if the rest of the bytes are UTF-8
 * as well (else the whole reads as windows-1252).
 */
export function bodyStart(payload: GmailMessagePart, data: string, complete: boolean, wanted: PreviewWanted): { text: string; provisional: boolean } | "more" | undefined {
  const isHtml = payload.mimeType === "text/html";
  if (complete) {
    let text: string;
    try {
      text = partText({ ...payload, body: { ...payload.body, data } });
    } catch {
      return undefined;
    }
    return text.length > wanted.longerThan ? { text: text.slice(0, wanted.exactChars), provisional: false } : undefined;
  }
  const usable = data.slice(0, data.length - (data.length % 4));
  if (!BASE64URL.test(usable)) return undefined;
  const bytes = base64ToBytes(usable);
  // A meta charset is read from the first kilobyte, as the whole body's would be.
  if (partCharset(payload) === "" && isHtml && bytes.length < 1024) return "more";
  const labels = labelsOf(payload, bytes);
  const certain = certainTextStart(bytes, ...labels);
  let text = certain.text;
  let provisional = false;
  if (text.length < wanted.exactChars && !certain.grows) {
    const utf8 = utf8TextStart(bytes, ...labels);
    if (utf8 === undefined) return undefined;
    text = utf8;
    provisional = true;
  }
  if (text.length < wanted.exactChars) return "more";
  const wholeAtLeast = Math.max(certain.wholeAtLeast, fewestUnits(bodySize(payload), ...labels));
  return wholeAtLeast > wanted.longerThan ? { text: text.slice(0, wanted.exactChars), provisional } : "more";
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

/** Base64url checked at a time (a multiple of 4), into a buffer of its bytes. */
const CHECK_SLICE = 256 * 1024;
const NO_BYTES = new Uint8Array(0);

/** A body's data skipped after its start: where it is, and that start. */
interface Cut {
  message: number;
  partId: string;
  start: string;
}

/** The part a body's data string belongs to, and who hears of its start. */
interface TakenBody {
  part: GmailMessagePart;
  onCut: (start: string, provisional: boolean) => void;
  onClose: (start: string) => void;
}

/**
 * Takes one body's data string: keeps it whole, or once its start is certain
 * (or provisional, for UTF-8 beyond ASCII) drops the rest as it passes.
 * A provisional start is checked against every later byte; should one fail,
 * the start becomes windows-1252's reading, as the whole answer's would.
 */
class BodyTaker implements StringTaker {
  #slices: string[] = [];
  #length = 0;
  #nextTry: number;
  #mode: "collect" | "whole" | "skip" = "collect";
  #start = "";
  // The part, found only once the string is long enough to be cut.
  #body: TakenBody | undefined;
  // For a provisional start: the check of the bytes still to come, and the first bytes' base64url.
  #utf8: ReturnType<typeof createUtf8Check> | undefined;
  #unchecked = "";
  #fallback = "";
  #buffer = NO_BYTES;

  constructor(
    readonly wanted: PreviewWanted,
    readonly find: () => TakenBody | undefined,
  ) {
    // Fewer bytes than units cannot be: no body shorter than this is cut.
    this.#nextTry = Math.ceil((wanted.exactChars * 4) / 3);
  }

  take(slice: string): void {
    if (this.#mode === "skip") {
      if (this.#utf8) this.#check(slice, false);
      return;
    }
    this.#slices.push(slice);
    this.#length += slice.length;
    if (this.#mode === "collect" && this.#length >= this.#nextTry) this.#tryStart();
  }

  #found(): TakenBody | undefined {
    if (this.#body) return this.#body;
    this.#body = this.find();
    if (!this.#body) this.#mode = "whole";
    else this.#nextTry = Math.max(this.#nextTry, firstTry(this.#body.part, this.wanted));
    return this.#body;
  }

  close(): string {
    if (this.#mode !== "skip") return `"${this.#slices.join("")}"`;
    if (this.#utf8) this.#check("", true);
    this.#body!.onClose(this.#start);
    return '""';
  }

  // Only as much as the next try needs is decoded: a slice may bring megabytes at once.
  #tryStart(): void {
    const body = this.#body ?? this.#found();
    if (!body || this.#length < this.#nextTry) return;
    const joined = this.#slices.join("");
    this.#slices = [joined];
    for (;;) {
      const cut = joined.length > this.#nextTry ? this.#nextTry - (this.#nextTry % 4) : joined.length;
      const start = bodyStart(body.part, joined.slice(0, cut), false, this.wanted);
      if (start === undefined) {
        this.#mode = "whole";
        return;
      }
      if (start !== "more") {
        this.#skip(joined, start.text, start.provisional);
        return;
      }
      this.#nextTry = Math.ceil(Math.max(this.#nextTry, cut) * 1.25);
      if (cut === joined.length) return;
    }
  }

  #skip(joined: string, start: string, provisional: boolean): void {
    this.#mode = "skip";
    this.#start = start;
    this.#slices = [];
    if (provisional) {
      this.#utf8 = createUtf8Check();
      this.#buffer = new Uint8Array((CHECK_SLICE / 4) * 3);
      this.#fallback = joined.slice(0, Math.ceil(this.wanted.exactChars / 3) * 4);
      this.#check(joined, false);
    }
    this.#body!.onCut(start, provisional);
  }

  #check(slice: string, last: boolean): void {
    const check = this.#utf8!;
    // Slices of the piece go to the check as they are: joined to what is left over, a piece of megabytes would be copied.
    let at = 0;
    let head = "";
    if (this.#unchecked !== "") {
      at = Math.min(slice.length, 4 - this.#unchecked.length);
      head = this.#unchecked + slice.slice(0, at);
      this.#unchecked = "";
      if (head.length < 4 && !last) {
        this.#unchecked = head;
        return;
      }
    }
    const end = last ? slice.length : at + (slice.length - at - ((slice.length - at) % 4));
    this.#unchecked = slice.slice(end);
    try {
      let ok = head === "" || check.push(base64UrlInto(head, this.#buffer));
      for (let from = at; ok && from < end; from += CHECK_SLICE) ok = check.push(base64UrlInto(slice.slice(from, Math.min(end, from + CHECK_SLICE)), this.#buffer));
      if (ok && (!last || check.end())) return;
    } catch {
      // Not base64url, which the service does not send: taken as bytes that fail.
    }
    this.#utf8 = undefined;
    this.#start = windows1252Start(base64ToBytes(this.#fallback)).slice(0, this.wanted.exactChars);
  }
}

/** The part of a message's payload at `steps` (the path after "payload"), or undefined. */
function partAt(payload: unknown, steps: readonly PathStep[]): GmailMessagePart | undefined {
  let part = payload as GmailMessagePart | undefined;
  for (let i = 0; i < steps.length; i += 2) {
    if (steps[i] !== "parts" || typeof steps[i + 1] !== "number") return undefined;
    part = part?.parts?.[steps[i + 1] as number];
  }
  return part;
}

/** `message`, with the data of its bodies among `starts` gone. */
function withoutCutData(message: GmailMessage, starts: BodyStarts | undefined): GmailMessage {
  if (!starts || !message.payload) return message;
  const strip = (part: GmailMessagePart): GmailMessagePart => {
    const next: GmailMessagePart = { ...part };
    if (starts.has(part.partId ?? "") && part.body) {
      const { data: _data, ...body } = part.body;
      next.body = body;
    }
    if (part.parts) next.parts = part.parts.map(strip);
    return next;
  };
  return { ...message, payload: strip(message.payload) };
}

function startsByMessage(thread: GmailThread, cuts: readonly Cut[]): Map<string, BodyStarts> {
  const starts = new Map<string, Map<string, string>>();
  for (const cut of cuts) {
    const id = thread.messages?.[cut.message]?.id ?? "";
    const own = starts.get(id) ?? new Map<string, string>();
    own.set(cut.partId, cut.start);
    starts.set(id, own);
  }
  return starts;
}

function previewOf(thread: GmailThread, cuts: readonly Cut[]): ThreadPreview {
  const starts = startsByMessage(thread, cuts);
  return { thread: { ...thread, messages: (thread.messages ?? []).map((message) => withoutCutData(message, starts.get(message.id))) }, starts };
}

/**
 * Whether the first screen is certain at the cut of message `index`'s body
 * `part`, given what arrived before it: the thread as the listing knew it up
 * to that message, its newest but for the later ones read on their own, and
 * that body the one its message shows whatever follows. With it, whether nothing after the cut can change the
 * thread's part tree (the body is the payload itself).
 */
function earlyScreen(before: GmailThread, index: number, part: GmailMessagePart, threadId: string, request: ThreadPreviewRequest): "none" | "open" | "complete" {
  const { known, later } = request;
  const after = later?.ids ?? [];
  if (!known || known.length !== index + 1 + after.length || after.some((id, i) => known[index + 1 + i].id !== id)) return "none";
  if (before.id !== undefined && before.id !== threadId) return "none";
  const messages = before.messages ?? [];
  if (messages.length !== index + 1 || messages.some((message, i) => message.id !== known[i].id)) return "none";
  const message = messages[index];
  if (!Array.isArray(message.labelIds) || message.labelIds.includes("DRAFT") || !message.payload) return "none";
  const chosen = chosenBodyPart(message.payload, (candidate) => candidate === part || !!candidate.body?.data);
  if (chosen?.part !== part) return "none";
  if (part === message.payload) return "complete";
  // A text body in parts may yet give way to an HTML one later in the tree.
  return chosen.isHtml ? "open" : "none";
}

/**
 * Reads a threads.get answer's text as it arrives. `push` takes each piece and
 * gives the first screen once, when it is certain before the end (`complete`
 * when the rest of the answer can add nothing); `end` gives the thread, or its
 * preview when a body was cut. Throws when the text is not JSON.
 */
export function createThreadSkim(threadId: string, request: ThreadPreviewRequest) {
  const cuts: Cut[] = [];
  let early: EarlyScreen | undefined;
  let given = false;

  const skimmer = createJsonSkimmer((path, before) => {
    // messages[i].payload(.parts[j])*.body.data
    if (path[0] !== "messages" || typeof path[1] !== "number" || path[2] !== "payload" || path[path.length - 2] !== "body") return undefined;
    const index = path[1];
    return new BodyTaker(request, () => {
      // Read only for a string long enough to be cut: what came before it, and the part itself.
      let partial: GmailThread;
      try {
        partial = before() as GmailThread;
      } catch {
        return undefined;
      }
      const part = partAt(partial.messages?.[index]?.payload, path.slice(3, -2));
      if (!part) return undefined;
      const cut: Cut = { message: index, partId: part.partId ?? "", start: "" };
      return {
        part,
        onCut: (start: string, provisional: boolean) => {
          cut.start = start;
          cuts.push(cut);
          if (!early && !given) early = earlyPreview(partial, index, part, provisional);
        },
        onClose: (start: string) => {
          cut.start = start;
        },
      };
    });
  });

  function earlyPreview(partial: GmailThread, index: number, part: GmailMessagePart, provisional: boolean) {
    const screen = earlyScreen(partial, index, part, threadId, request);
    if (screen === "none") return undefined;
    const preview = previewOf(partial, cuts);
    const message = preview.thread.messages![index];
    if (message.internalDate === undefined) {
      const date = request.known![index].internalDate;
      if (date === undefined) return undefined;
      preview.thread.messages![index] = { ...message, internalDate: date };
    }
    const later = (request.later?.ids.length ?? 0) > 0;
    return { preview, complete: screen === "complete" && !provisional && !later, later };
  }

  return {
    /** The first screen, once, when it is certain before the answer ends. */
    push(piece: string): EarlyScreen | undefined {
      skimmer.push(piece);
      if (!early || given) return undefined;
      given = true;
      return early;
    },
    end(): GmailThread | ThreadPreview {
      const thread = skimmer.end() as GmailThread;
      return cuts.length === 0 ? thread : previewOf(thread, cuts);
    },
  };
}
