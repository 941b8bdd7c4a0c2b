// What a message's part tree holds for the reader: the body to show, text
// parts shown inline under their file names, attachments, images the HTML
// refers to by Content-ID, and forwarded messages (message/rfc822) with
// their own headers and content. Pure: no part's bytes are fetched here.

import { isolatedBidi, withoutDirectionControls } from "../bidiText";
import type { GmailMessagePart } from "../gmail";
import { parseAddress, parseAddressList } from "./addresses";
import { calendarSummary } from "./calendar";
import { decodeEncodedWords } from "./encodedWords";
import { partCharset, partHeader, partText } from "./partText";

export interface MessageBody {
  content: string;
  /** True when `content` is HTML for the sandboxed mail frame. */
  isHtml: boolean;
  /** Set when `content` is only the start of a body whose data was not read (a preview). */
  partial?: true;
}

/**
 * The starts of bodies whose data was not read, by part id: such a part counts
 * as having data, and its start stands for its text.
 */
export type BodyStarts = ReadonlyMap<string, string>;

const NO_STARTS: BodyStarts = new Map();

export interface AttachmentInfo {
  partId: string;
  fileName: string;
  mimeType: string;
  /** Size in bytes as the service reports it. */
  size: number;
  /** Present when the bytes must be fetched with messages.attachments.get. */
  attachmentId?: string;
  /** Base64url bytes, when the service sent them inline. */
  data?: string;
  /** Content-ID without angle brackets, "" when none. */
  contentId: string;
  /** For calendar invitations: the event's summary and start, when known. */
  summary?: string;
}

export interface InlineText {
  fileName: string;
  /** The decoded text when the service sent it inline; else fetch `attachmentId`. */
  text?: string;
  attachmentId?: string;
  /** The part's declared charset, for bytes fetched later. */
  charset: string;
}

export interface ForwardedMessage {
  fromName: string;
  fromEmail: string;
  to: string;
  date: string;
  subject: string;
  content: MessageContent;
}

export interface MessageContent {
  body: MessageBody;
  inlineTexts: InlineText[];
  attachments: AttachmentInfo[];
  /** Parts the body's HTML refers to with cid: URLs. */
  inlineImages: AttachmentInfo[];
  forwarded: ForwardedMessage[];
}

type Leaf =
  | { kind: "body"; part: GmailMessagePart; isHtml: boolean }
  | { kind: "inlineText"; part: GmailMessagePart; fileName: string }
  | { kind: "attachment"; info: AttachmentInfo; inlineCandidate: boolean }
  | { kind: "forward"; part: GmailMessagePart };

function dispositionOf(part: GmailMessagePart): string {
  return partHeader(part, "Content-Disposition").split(";")[0].trim().toLowerCase();
}

function fileNameOf(part: GmailMessagePart): string {
  return withoutDirectionControls(decodeEncodedWords(part.filename ?? "")).trim();
}

function contentIdOf(part: GmailMessagePart): string {
  return partHeader(part, "Content-ID").trim().replace(/^<|>$/g, "");
}

const FALLBACK_NAMES: Record<string, string> = {
  "text/calendar": "invite.ics",
  "message/rfc822": "message.eml",
};

function attachmentInfo(part: GmailMessagePart, mimeType: string): AttachmentInfo {
  const info: AttachmentInfo = {
    partId: part.partId ?? "",
    fileName: fileNameOf(part) || FALLBACK_NAMES[mimeType] || "attachment",
    mimeType,
    size: part.body?.size ?? 0,
    contentId: contentIdOf(part),
  };
  if (part.body?.attachmentId) info.attachmentId = part.body.attachmentId;
  if (part.body?.data) info.data = part.body.data;
  if (mimeType === "text/calendar" && part.body?.data) {
    const summary = calendarSummary(safeText(part));
    if (summary !== "") info.summary = summary;
  }
  return info;
}

function safeText(part: GmailMessagePart): string {
  try {
    return partText(part);
  } catch {
    return "";
  }
}

function classifyLeaf(part: GmailMessagePart, isPayload: boolean): Leaf {
  const mimeType = (part.mimeType ?? "").toLowerCase();
  const disposition = dispositionOf(part);
  const fileName = fileNameOf(part);
  if (mimeType === "message/rfc822" && part.parts?.length) return { kind: "forward", part };
  const isText = mimeType.startsWith("text/") && mimeType !== "text/calendar";
  if (isText && fileName === "" && disposition !== "attachment") {
    if (mimeType === "text/html" || mimeType === "text/plain" || isPayload) {
      return { kind: "body", part, isHtml: mimeType === "text/html" };
    }
  }
  if (isText && fileName !== "" && disposition === "inline") return { kind: "inlineText", part, fileName };
  const info = attachmentInfo(part, mimeType || "application/octet-stream");
  return { kind: "attachment", info, inlineCandidate: info.contentId !== "" && disposition !== "attachment" };
}

function collectLeaves(part: GmailMessagePart, isPayload: boolean, into: Leaf[]): void {
  if (part.mimeType?.toLowerCase().startsWith("multipart/") || (part.parts?.length && part.mimeType !== "message/rfc822")) {
    for (const child of part.parts ?? []) collectLeaves(child, false, into);
    return;
  }
  into.push(classifyLeaf(part, isPayload));
}

type BodyLeaf = Extract<Leaf, { kind: "body" }>;

const hasOwnData = (part: GmailMessagePart) => !!part.body?.data;

function bodyLeaves(leaves: Leaf[], hasData: (part: GmailMessagePart) => boolean = hasOwnData): BodyLeaf[] {
  return leaves.filter((leaf): leaf is BodyLeaf => leaf.kind === "body" && hasData(leaf.part));
}

function bodyOf(chosen: BodyLeaf | undefined): MessageBody {
  if (!chosen) return { content: "", isHtml: false };
  return { content: partText(chosen.part), isHtml: chosen.isHtml };
}

// The first HTML body with data, else the first body with data.
function chosenLeaf(leaves: Leaf[], hasData: (part: GmailMessagePart) => boolean): BodyLeaf | undefined {
  const bodies = bodyLeaves(leaves, hasData);
  return bodies.find((leaf) => leaf.isHtml) ?? bodies[0];
}

function chooseBody(leaves: Leaf[], starts: BodyStarts): MessageBody {
  const chosen = chosenLeaf(leaves, (part) => hasOwnData(part) || starts.has(part.partId ?? ""));
  const start = chosen && starts.get(chosen.part.partId ?? "");
  if (start !== undefined) return { content: start, isHtml: chosen!.isHtml, partial: true };
  return bodyOf(chosen);
}

/**
 * The part a message shows as its body, `hasData` saying which parts count as
 * holding data; with the part whether it is HTML. Undefined when none does.
 */
export function chosenBodyPart(payload: GmailMessagePart, hasData: (part: GmailMessagePart) => boolean): { part: GmailMessagePart; isHtml: boolean } | undefined {
  const leaves: Leaf[] = [];
  collectLeaves(payload, true, leaves);
  const chosen = chosenLeaf(leaves, hasData);
  return chosen && { part: chosen.part, isHtml: chosen.isHtml };
}

/** The Content-IDs an HTML body refers to with cid: URLs. */
export function referencedContentIds(html: string): Set<string> {
  const ids = new Set<string>();
  for (const match of html.matchAll(/\bcid:([^"'\s)>]+)/gi)) {
    try {
      ids.add(decodeURIComponent(match[1]));
    } catch {
      ids.add(match[1]);
    }
  }
  return ids;
}

function inlineTextOf(part: GmailMessagePart, fileName: string): InlineText {
  const inline: InlineText = { fileName, charset: partCharset(part) };
  if (part.body?.data) inline.text = safeText(part);
  if (part.body?.attachmentId) inline.attachmentId = part.body.attachmentId;
  return inline;
}

/** An address list as the reader shows it: names where there are names, else addresses. */
export function shownAddresses(value: string): string {
  return parseAddressList(value)
    .map((address) => isolatedBidi(decodeEncodedWords(address.name)) || address.email)
    .join(", ");
}

function forwardedOf(part: GmailMessagePart): ForwardedMessage {
  const top = part.parts![0];
  const from = parseAddress(partHeader(top, "From"));
  return {
    fromName: isolatedBidi(decodeEncodedWords(from.name)),
    fromEmail: from.email,
    to: shownAddresses(partHeader(top, "To")),
    date: partHeader(top, "Date"),
    subject: isolatedBidi(decodeEncodedWords(partHeader(top, "Subject"))),
    content: messageContent(top),
  };
}

/**
 * Everything the reader shows of a part tree, the message's payload or a
 * forwarded message's top part. A body among `starts` shows only its start;
 * images its HTML refers to beyond that start show as attachments meanwhile.
 */
export function messageContent(payload: GmailMessagePart | undefined, starts: BodyStarts = NO_STARTS): MessageContent {
  const content: MessageContent = { body: { content: "", isHtml: false }, inlineTexts: [], attachments: [], inlineImages: [], forwarded: [] };
  if (!payload) return content;
  const leaves: Leaf[] = [];
  collectLeaves(payload, true, leaves);
  content.body = chooseBody(leaves, starts);
  const referenced = content.body.isHtml ? referencedContentIds(content.body.content) : new Set<string>();
  for (const leaf of leaves) {
    if (leaf.kind === "inlineText") content.inlineTexts.push(inlineTextOf(leaf.part, leaf.fileName));
    else if (leaf.kind === "forward") content.forwarded.push(forwardedOf(leaf.part));
    else if (leaf.kind === "attachment") {
      if (leaf.inlineCandidate && referenced.has(leaf.info.contentId)) content.inlineImages.push(leaf.info);
      else content.attachments.push(leaf.info);
    }
  }
  return content;
}

/**
 * Every file of a part tree in the message's order, those the reader shows
 * inline (images, text files) among them; not those of an attached message.
 */
export function messageFiles(payload: GmailMessagePart | undefined): AttachmentInfo[] {
  if (!payload) return [];
  const leaves: Leaf[] = [];
  collectLeaves(payload, true, leaves);
  return leaves.flatMap((leaf) => {
    if (leaf.kind === "attachment") return [leaf.info];
    if (leaf.kind === "inlineText") return [attachmentInfo(leaf.part, (leaf.part.mimeType ?? "").toLowerCase())];
    return [];
  });
}

/** What a reply quotes and a forward carries of a part tree. */
export interface QuotableParts {
  /** The tree's own first plain body, else its HTML one; never a part of an attached message. */
  body: MessageBody;
  /** The top parts of the messages attached to it (message/rfc822), in order. */
  attached: GmailMessagePart[];
}

export function quotableParts(payload: GmailMessagePart | undefined): QuotableParts {
  if (!payload) return { body: { content: "", isHtml: false }, attached: [] };
  const leaves: Leaf[] = [];
  collectLeaves(payload, true, leaves);
  const bodies = bodyLeaves(leaves);
  const attached = leaves.flatMap((leaf) => (leaf.kind === "forward" ? [leaf.part.parts![0]] : []));
  return { body: bodyOf(bodies.find((leaf) => !leaf.isHtml) ?? bodies[0]), attached };
}
