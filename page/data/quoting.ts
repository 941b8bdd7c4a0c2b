// The quoted original under a reply and a forward: the attribution line, the
// "> " lines, the forwarded headers block, and "Fwd: " subjects. Pure.
import { isolatedBidi } from "./bidiText";
import type { GmailMessage, GmailMessagePart } from "./gmail";
import { getHeader, getMessageDate, getSubject, parseSender } from "./messages";
import { parseAddressList } from "./mime/addresses";
import { decodeEncodedWords } from "./mime/encodedWords";
import { parseHeaderDate } from "./mime/headerDate";
import { MAX_PART_DEPTH, type MessageBody, quotableParts } from "./mime/messageStructure";
import { partHeader } from "./mime/partText";

const WEEKDAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

/** "Tue, Nov 14, 2023 at 10:13 PM" in local time, as mail clients write it in quotes. */
export function formatQuoteDate(date: Date): string {
  if (Number.isNaN(date.getTime())) return "an unknown date";
  const hours = date.getHours() % 12 === 0 ? 12 : date.getHours() % 12;
  const minutes = String(date.getMinutes()).padStart(2, "0");
  const half = date.getHours() < 12 ? "AM" : "PM";
  return `${WEEKDAYS[date.getDay()]}, ${MONTHS[date.getMonth()]} ${date.getDate()}, ${date.getFullYear()} at ${hours}:${minutes} ${half}`;
}

const BLOCK_TAGS = new Set(["P", "DIV", "LI", "TR", "H1", "H2", "H3", "H4", "H5", "H6", "BLOCKQUOTE", "PRE", "TABLE", "UL", "OL"]);

/** The readable text of HTML: tags dropped, blocks and breaks on lines of their own. Nothing is loaded or run. */
export function htmlToText(html: string): string {
  const document = new DOMParser().parseFromString(html, "text/html");
  // Pieces joined once at the end: a string grown piece by piece and asked for
  // its last character each time is copied whole at every ask.
  const pieces: string[] = [];
  let lastChar = "";
  const write = (piece: string) => {
    if (piece === "") return;
    pieces.push(piece);
    lastChar = piece[piece.length - 1];
  };
  const walk = (node: Node) => {
    if (node.nodeType === 3) {
      write((node.textContent ?? "").replace(/\s+/g, " "));
      return;
    }
    const element = node as Element;
    if (element.tagName === "SCRIPT" || element.tagName === "STYLE" || element.tagName === "HEAD") return;
    if (element.tagName === "BR") write("\n");
    const block = BLOCK_TAGS.has(element.tagName);
    if (block && lastChar !== "" && lastChar !== "\n") write("\n");
    node.childNodes.forEach(walk);
    if (block && lastChar !== "\n") write("\n");
  };
  walk(document.body ?? document.documentElement);
  return pieces
    .join("")
    .split("\n")
    .map((line) => line.trim())
    .join("\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

function bodyText(body: MessageBody): string {
  return body.isHtml ? htmlToText(body.content) : body.content.replace(/\r\n/g, "\n").trimEnd();
}

/** The message's own text for quoting: its plain part, else its HTML read as text; not that of a message attached to it. */
export function plainTextOf(message: GmailMessage): string {
  return bodyText(quotableParts(message.payload).body);
}

/** "On <date>, <name> wrote:" */
export function attributionLine(message: GmailMessage): string {
  const sender = parseSender(message);
  const who = sender.name && sender.name !== sender.email ? `${sender.name} <${sender.email}>` : sender.email;
  return `On ${formatQuoteDate(getMessageDate(message))}, ${who} wrote:`;
}

export function quoteLines(text: string): string {
  return text
    .split("\n")
    .map((line) => (line === "" ? ">" : line.startsWith(">") ? `>${line}` : `> ${line}`))
    .join("\n");
}

// Messages are never changed once read, and a reply's box asks for its quote at every key typed.
const replyQuotes = new WeakMap<GmailMessage, string>();

/** The quote a reply carries under its text. */
export function replyQuote(message: GmailMessage): string {
  let quote = replyQuotes.get(message);
  if (quote === undefined) {
    quote = `${attributionLine(message)}\n${quoteLines(plainTextOf(message))}`;
    replyQuotes.set(message, quote);
  }
  return quote;
}

/** The typed text with the quote below it, one blank line between. */
export function withQuote(typed: string, quote: string): string {
  return quote === "" ? typed : `${typed.trimEnd()}\n\n${quote}`;
}

/** "Fwd: " in front, unless the subject is already a forward. */
export function forwardSubject(subject: string): string {
  return /^\s*fwd?:/i.test(subject) ? subject : `Fwd: ${subject}`;
}

interface ForwardedHeaders {
  header: (name: string) => string;
  date: Date;
  subject: string;
}

const BIDI_CONTROL = /[\u202a-\u202e\u2066-\u2069]/;

/**
 * An address header as the mail wrote it; when a name holds bidi controls,
 * rebuilt with each name isolated, so it cannot reverse the addresses after it.
 */
function addressLine(value: string): string {
  if (!BIDI_CONTROL.test(value)) return value;
  return parseAddressList(value)
    .map(({ name, email }) => (name === "" ? email : `${isolatedBidi(name)} <${email}>`))
    .join(", ");
}

/** The headers block and text of one message, then those of each message attached to it. */
function forwardedBlock({ header, date, subject }: ForwardedHeaders, payload: GmailMessagePart | undefined, depth = 0): string {
  const lines = [
    "---------- Forwarded message ---------",
    `From: ${addressLine(header("From"))}`,
    `Date: ${formatQuoteDate(date)}`,
    `Subject: ${subject}`,
    `To: ${addressLine(header("To"))}`,
  ];
  if (header("Cc") !== "") lines.push(`Cc: ${addressLine(header("Cc"))}`);
  const { body, attached } = quotableParts(payload);
  // Messages attached to attached messages end where the reader's part trees end.
  const blocks = depth < MAX_PART_DEPTH ? attached.map((top) => forwardedBlock(attachedHeaders(top), top, depth + 1)) : [];
  return [`${lines.join("\n")}\n\n${bodyText(body)}`, ...blocks].join("\n\n");
}

function attachedHeaders(top: GmailMessagePart): ForwardedHeaders {
  const header = (name: string) => decodeEncodedWords(partHeader(top, name));
  return { header, date: parseHeaderDate(partHeader(top, "Date")), subject: header("Subject") || "(no subject)" };
}

/**
 * The headers block and text of a forwarded message, as it stands under the
 * cursor; a message attached to it follows with its own block, as the reader shows it.
 */
export function forwardedText(message: GmailMessage): string {
  const header = (name: string) => decodeEncodedWords(getHeader(message, name));
  return forwardedBlock({ header, date: getMessageDate(message), subject: getSubject(message) }, message.payload);
}
