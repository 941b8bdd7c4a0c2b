// Pure functions over the Gmail message resource: headers, sender, subject,
// date, the body to show, the unsubscribe link, base64url, and the texts of
// the two kinds of outgoing message (built in `mime/outgoingMessage`).
// Nothing here touches the network.

import { isolatedBidi } from "./bidiText";
import type { GmailMessage, GmailMessagePart, GmailThread } from "./gmail";
import { parseAddress } from "./mime/addresses";
import { decodeEncodedWords } from "./mime/encodedWords";
import { messageContent, type MessageBody } from "./mime/messageStructure";
import type { ReplyFields } from "./replyFields";
import { buildMimeMessage, type BuildOptions } from "./mime/outgoingMessage";

export interface Sender {
  /** Display name, possibly empty. */
  name: string;
  /** The address, or the whole From value when it has no angle-bracket form. */
  email: string;
}

export type { MessageBody } from "./mime/messageStructure";

/** The first header of the top part whose name matches without regard to case, or "". */
export function getHeader(message: GmailMessage, name: string): string {
  const wanted = name.toLowerCase();
  const headers = message.payload?.headers;
  if (!headers) return "";
  for (const header of headers) {
    if (header.name.toLowerCase() === wanted) return header.value;
  }
  return "";
}

/**
 * The first mailbox of From, by RFC 5322 rules (quoted names, escapes,
 * comments, groups), with encoded words decoded. Without a display name the
 * address stands in for it, so lists always have a name to show.
 */
export function parseSender(message: GmailMessage): Sender {
  const parsed = parseAddress(getHeader(message, "From"));
  // A quoted name with no address ("From: \"Amazon\""), as some bulk senders
  // write: the name without its quotes, and no address to reply to.
  const nameOnly = parsed.name === "" && /^"[^"]*"$/.test(parsed.email) && !parsed.email.includes("@");
  const from = nameOnly ? { name: parsed.email.slice(1, -1), email: "" } : parsed;
  // Decoded after parsing: a decoded name may hold commas or angle brackets.
  const name = isolatedBidi(decodeEncodedWords(from.name));
  return { name: name || from.email, email: from.email };
}

/** The Subject with encoded words decoded, or "(no subject)". */
export function getSubject(message: GmailMessage): string {
  return isolatedBidi(decodeEncodedWords(getHeader(message, "Subject"))) || "(no subject)";
}

export function getMessageDate(message: GmailMessage): Date {
  return new Date(Number.parseInt(message.internalDate ?? "", 10));
}

export function encodeBase64Url(text: string): string {
  const bytes = new TextEncoder().encode(text);
  // btoa wants a binary string; build it in slices so long bodies do not
  // overflow the argument limit of String.fromCharCode.
  let binary = "";
  const slice = 0x8000;
  for (let i = 0; i < bytes.length; i += slice) {
    binary += String.fromCharCode(...bytes.subarray(i, i + slice));
  }
  return btoa(binary).replaceAll("+", "-").replaceAll("/", "_").replace(/=+$/, "");
}

/**
 * Decodes base64url (padded or not, ASCII white space ignored) and reads the
 * bytes as UTF-8 whatever the part's declared charset; malformed sequences
 * become U+FFFD. Throws when the input is not base64.
 */
export function decodeBase64Url(data: string): string {
  const base64 = data.replaceAll("-", "+").replaceAll("_", "/");
  // atob implements the forgiving base64 decode: white space dropped,
  // padding optional, anything outside the alphabet rejected.
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return new TextDecoder("utf-8").decode(bytes);
}

/** Depth-first, pre-order search for a part of the exact type with inline data. */
export function findPart(parts: GmailMessagePart[] | undefined, mimeType: string): GmailMessagePart | undefined {
  if (!parts) return undefined;
  for (const part of parts) {
    if (part.mimeType === mimeType && part.body?.data) return part;
    const found = findPart(part.parts, mimeType);
    if (found) return found;
  }
  return undefined;
}

/** The body to show: the first HTML part wherever it stands, else the first plain one, in its declared charset. */
export function getMessageBody(message: GmailMessage): MessageBody {
  return messageContent(message.payload).body;
}

/** The thread's size in bytes, as the service estimates its messages. */
export function threadSize(thread: GmailThread): number {
  return (thread.messages ?? []).reduce((sum, message) => sum + (message.sizeEstimate ?? 0), 0);
}

/** The scheme of an absolute URL, lower-cased, or "" when the text has none. */
function schemeOf(url: string): string {
  return /^([a-z][a-z0-9+.-]*):/i.exec(url)?.[1].toLowerCase() ?? "";
}

/**
 * The List-Unsubscribe link to offer, chosen by scheme: the first https item,
 * else the first mailto item; none when the header has neither.
 */
export function getUnsubscribeUrl(message: GmailMessage): string | undefined {
  const value = getHeader(message, "List-Unsubscribe");
  if (!value) return undefined;
  const items = [...value.matchAll(/<([^>]*)>/g)].map((match) => match[1].trim());
  return items.find((item) => schemeOf(item) === "https") ?? items.find((item) => schemeOf(item) === "mailto");
}

/** The MIME text of a new plain-text message. */
export function composeMessageText(to: string, subject: string, body: string, options?: BuildOptions): string {
  return buildMimeMessage({ to, subject, text: body }, options);
}

/** The MIME text of a reply; empty In-Reply-To and References lines are kept. */
export function composeReplyText(reply: ReplyFields, body: string, options?: BuildOptions): string {
  return buildMimeMessage({ ...reply, text: body }, options);
}

/** Carbon copies of a new message; Gmail takes the Bcc line off before delivery. */
export interface Copies {
  cc: string;
  bcc: string;
}

const NAMED_ENTITIES: Record<string, string> = {
  amp: "&",
  lt: "<",
  gt: ">",
  quot: '"',
  apos: "'",
  nbsp: "\u00a0",
};

/**
 * Gmail sends snippets with HTML character references ("I&#39;ll",
 * "&quot;Weekend&quot;"); this gives the plain text. Unknown references stay
 * as written. Never hand a snippet to innerHTML instead.
 */
export function decodeHtmlEntities(text: string): string {
  if (!text.includes("&")) return text;
  return text.replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi, (whole, ref: string) => {
    if (ref[0] === "#") {
      const code = ref[1] === "x" || ref[1] === "X" ? Number.parseInt(ref.slice(2), 16) : Number.parseInt(ref.slice(1), 10);
      return code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff) ? String.fromCodePoint(code) : "\uFFFD";
    }
    return NAMED_ENTITIES[ref.toLowerCase()] ?? whole;
  });
}
