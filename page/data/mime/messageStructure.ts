// What a message's part tree holds for the reader: the body to show, text
// parts shown inline under their file names, attachments, images the HTML
// refers to by Content-ID, and forwarded messages (message/rfc822) with
// their own headers and content. Pure: no part's bytes are fetched here.

import { isolatedBidi, withoutDirectionControls } from "../bidiText";
import type { GmailMessagePart } from "../gmail";
import { parseAddress, parseAddressList } from "./addresses";
import { calendarSummary } from "./calendar";
import { bytesToBase64Url } from "./base64";
import { decodeEncodedWords } from "./encodedWords";
import { typeOfFileName, unnamedFileName } from "./fileTypes";
import { inlineImageType } from "./inlineImages";
import { partCharset, partHeader, partText } from "./partText";
import { plainBody, readableText } from "./plainBody";
import type { EmbeddedFile } from "./uuencoded";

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
  /** Said in place of a body the reader cannot show (an encrypted message). */
  notice?: string;
}

type Leaf =
  | { kind: "body"; part: GmailMessagePart; isHtml: boolean }
  | { kind: "inlineText"; part: GmailMessagePart; fileName: string }
  | { kind: "attachment"; info: AttachmentInfo; inlineCandidate: boolean }
  | { kind: "forward"; part: GmailMessagePart }
  | { kind: "notice"; text: string };

// Deeper part trees than any mailer writes are cut here, so that a hostile
// one cannot exhaust the stack; what lies above the cut still shows.
export const MAX_PART_DEPTH = 100;

const PGP_ENCRYPTED = "This message is encrypted with OpenPGP. Tarnwell can't decrypt it; the encrypted part is attached.";
const SMIME_ENCRYPTED = "This message is encrypted with S/MIME. Tarnwell can't decrypt it; the encrypted part is attached.";
const SMIME_OPAQUE = "This message is wrapped in its S/MIME signature, which Tarnwell can't read; the signed part is attached.";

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
  "application/pgp-signature": "signature.asc",
  "application/pgp-encrypted": "encrypted.asc",
  "application/pkcs7-signature": "smime.p7s",
  "application/x-pkcs7-signature": "smime.p7s",
  "application/pkcs7-mime": "smime.p7m",
  "application/x-pkcs7-mime": "smime.p7m",
  "application/ms-tnef": "winmail.dat",
  "message/delivery-status": "delivery-status.txt",
  "message/global-delivery-status": "delivery-status.txt",
  "message/disposition-notification": "disposition-notification.txt",
  "message/global-disposition-notification": "disposition-notification.txt",
  "text/rfc822-headers": "rfc822-headers.txt",
  "message/global-headers": "rfc822-headers.txt",
};

// Parts of reports (bounces, read receipts) that are text for people to read.
const REPORT_TEXTS = new Set([
  "message/delivery-status",
  "message/global-delivery-status",
  "message/disposition-notification",
  "message/global-disposition-notification",
  "text/rfc822-headers",
  "message/global-headers",
]);

const BODY_TYPES = new Set(["text/html", "text/plain", "text/enriched"]);

function attachmentInfo(part: GmailMessagePart, mimeType: string): AttachmentInfo {
  const info: AttachmentInfo = {
    partId: part.partId ?? "",
    fileName: fileNameOf(part) || FALLBACK_NAMES[mimeType] || unnamedFileName(mimeType),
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
    if (BODY_TYPES.has(mimeType) || isPayload) {
      return { kind: "body", part, isHtml: mimeType === "text/html" };
    }
  }
  if (REPORT_TEXTS.has(mimeType) && disposition !== "attachment") {
    return { kind: "inlineText", part, fileName: fileName || FALLBACK_NAMES[mimeType] };
  }
  // A multipart whose boundary the service could not find: its text is all there is.
  if (mimeType.startsWith("multipart/")) {
    if (part.body?.data) return { kind: "body", part, isHtml: false };
    return { kind: "attachment", info: { ...attachmentInfo(part, "text/plain"), fileName: fileName || "message.txt" }, inlineCandidate: false };
  }
  if (isText && fileName !== "" && disposition === "inline") return { kind: "inlineText", part, fileName };
  const info = attachmentInfo(part, mimeType || "application/octet-stream");
  return { kind: "attachment", info, inlineCandidate: info.contentId !== "" && disposition !== "attachment" };
}

// S/MIME's wrapper is the message itself; a .p7m file sent along with a message is just a file.
function encryptionNotice(part: GmailMessagePart, mimeType: string, isPayload: boolean): string | undefined {
  if (mimeType === "multipart/encrypted") return PGP_ENCRYPTED;
  if (!isPayload || (mimeType !== "application/pkcs7-mime" && mimeType !== "application/x-pkcs7-mime")) return undefined;
  return /smime-type\s*=\s*"?signed-data/i.test(partHeader(part, "Content-Type")) ? SMIME_OPAQUE : SMIME_ENCRYPTED;
}

function collectLeaves(part: GmailMessagePart, isPayload: boolean, into: Leaf[], depth = 0): void {
  if (depth > MAX_PART_DEPTH) return;
  const mimeType = (part.mimeType ?? "").toLowerCase();
  const notice = encryptionNotice(part, mimeType, isPayload);
  if (notice) into.push({ kind: "notice", text: notice });
  const held = !!part.body?.data || !!part.body?.attachmentId;
  const container = mimeType.startsWith("multipart/") ? !!part.parts?.length || !held : !!part.parts?.length && mimeType !== "message/rfc822";
  if (container) {
    for (const child of part.parts ?? []) {
      // OpenPGP's control part says only "Version: 1".
      if (mimeType === "multipart/encrypted" && child.mimeType?.toLowerCase() === "application/pgp-encrypted") continue;
      collectLeaves(child, false, into, depth + 1);
    }
    return;
  }
  into.push(classifyLeaf(part, isPayload));
}

type BodyLeaf = Extract<Leaf, { kind: "body" }>;

const hasOwnData = (part: GmailMessagePart) => !!part.body?.data;

function bodyLeaves(leaves: Leaf[], hasData: (part: GmailMessagePart) => boolean = hasOwnData): BodyLeaf[] {
  return leaves.filter((leaf): leaf is BodyLeaf => leaf.kind === "body" && hasData(leaf.part));
}

/** A body with the files uuencoded into its text. */
interface ReadBody {
  body: MessageBody;
  files: AttachmentInfo[];
}

/** A file found inside a part (its text, a winmail.dat), with its bytes; `partId` tells it from its neighbours. */
export function embeddedAttachment(partId: string, file: EmbeddedFile): AttachmentInfo {
  return {
    partId,
    fileName: withoutDirectionControls(file.fileName),
    mimeType: typeOfFileName(file.fileName),
    size: file.bytes.length,
    data: bytesToBase64Url(file.bytes),
    contentId: "",
  };
}

function bodyOf(chosen: BodyLeaf | undefined): ReadBody {
  if (!chosen) return { body: { content: "", isHtml: false }, files: [] };
  const text = partText(chosen.part);
  if (chosen.isHtml) return { body: { content: text, isHtml: true }, files: [] };
  const { text: shown, files } = plainBody(chosen.part, text);
  return { body: { content: shown, isHtml: false }, files: files.map((file, i) => embeddedAttachment(`${chosen.part.partId ?? ""}.uu${i}`, file)) };
}

// The first HTML body with data, else the first body with data.
function chosenLeaf(leaves: Leaf[], hasData: (part: GmailMessagePart) => boolean): BodyLeaf | undefined {
  const bodies = bodyLeaves(leaves, hasData);
  return bodies.find((leaf) => leaf.isHtml) ?? bodies[0];
}

function chooseBody(leaves: Leaf[], starts: BodyStarts): ReadBody {
  const chosen = chosenLeaf(leaves, (part) => hasOwnData(part) || starts.has(part.partId ?? ""));
  const start = chosen && starts.get(chosen.part.partId ?? "");
  if (start !== undefined) {
    const content = chosen!.isHtml ? start : readableText(chosen!.part, start);
    return { body: { content, isHtml: chosen!.isHtml, partial: true }, files: [] };
  }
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

function forwardedOf(part: GmailMessagePart, depth: number): ForwardedMessage {
  const top = part.parts![0];
  const from = parseAddress(partHeader(top, "From"));
  return {
    fromName: isolatedBidi(decodeEncodedWords(from.name)),
    fromEmail: from.email,
    to: shownAddresses(partHeader(top, "To")),
    date: partHeader(top, "Date"),
    subject: isolatedBidi(decodeEncodedWords(partHeader(top, "Subject"))),
    content: contentOf(top, NO_STARTS, depth + 1),
  };
}

/**
 * Everything the reader shows of a part tree, the message's payload or a
 * forwarded message's top part. A body among `starts` shows only its start;
 * images its HTML refers to beyond that start show as attachments meanwhile.
 */
export function messageContent(payload: GmailMessagePart | undefined, starts: BodyStarts = NO_STARTS): MessageContent {
  return contentOf(payload, starts, 0);
}

function contentOf(payload: GmailMessagePart | undefined, starts: BodyStarts, depth: number): MessageContent {
  const content: MessageContent = { body: { content: "", isHtml: false }, inlineTexts: [], attachments: [], inlineImages: [], forwarded: [] };
  if (!payload) return content;
  const leaves: Leaf[] = [];
  collectLeaves(payload, true, leaves, depth);
  const { body, files } = chooseBody(leaves, starts);
  content.body = body;
  content.attachments.push(...files);
  const referenced = content.body.isHtml ? referencedContentIds(content.body.content) : new Set<string>();
  for (const leaf of leaves) {
    if (leaf.kind === "inlineText") content.inlineTexts.push(inlineTextOf(leaf.part, leaf.fileName));
    else if (leaf.kind === "forward") content.forwarded.push(forwardedOf(leaf.part, depth));
    else if (leaf.kind === "notice") content.notice ??= leaf.text;
    else if (leaf.kind === "attachment") {
      // A part the HTML refers to that is no image (a cid: link to a file) is listed, not lost.
      const shownInline = leaf.inlineCandidate && referenced.has(leaf.info.contentId) && inlineImageType(leaf.info) !== undefined;
      if (shownInline) content.inlineImages.push(leaf.info);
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
  return embeddedFiles(leaves).concat(leaves.flatMap((leaf) => {
    if (leaf.kind === "attachment") return [leaf.info];
    if (leaf.kind === "inlineText") return [attachmentInfo(leaf.part, (leaf.part.mimeType ?? "").toLowerCase())];
    return [];
  }));
}

// A reply quotes the plain body where there is one, the HTML one read as text otherwise.
function quotableLeaf(leaves: Leaf[]): BodyLeaf | undefined {
  const bodies = bodyLeaves(leaves);
  return bodies.find((leaf) => !leaf.isHtml) ?? bodies[0];
}

// The files uuencoded into the text a forward quotes, which leaves them out of it.
function embeddedFiles(leaves: Leaf[]): AttachmentInfo[] {
  try {
    return bodyOf(quotableLeaf(leaves)).files;
  } catch {
    return [];
  }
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
  const attached = leaves.flatMap((leaf) => (leaf.kind === "forward" ? [leaf.part.parts![0]] : []));
  return { body: bodyOf(quotableLeaf(leaves)).body, attached };
}
