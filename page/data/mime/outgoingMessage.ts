// The RFC 5322 + MIME text of a message the page sends through the Gmail
// API's `raw` member: MIME-Version, encoded words in Subject and display
// names, CRLF line ends, header lines of at most 998 octets, the text in
// UTF-8 with a transfer encoding that keeps it intact, and optional HTML and
// attachments. Gmail adds From and Date itself, and a Message-ID when the
// message has none.

import { bytesToBase64 } from "./base64";
import { addressField, foldField, unstructuredField, verbatimField } from "./headerEncoding";
import { encodeQuotedPrintable } from "./quotedPrintable";

export interface OutgoingAttachment {
  fileName: string;
  /** Media type, e.g. "application/pdf"; "application/octet-stream" when unknown. */
  mimeType: string;
  data: Uint8Array;
}

export interface OutgoingMessage {
  to: string;
  cc?: string;
  bcc?: string;
  subject: string;
  /** The plain text, with LF or CRLF line breaks. */
  text: string;
  /** An HTML alternative to `text`. */
  html?: string;
  /** Threading fields, written as given (an empty one still gets its line). */
  inReplyTo?: string;
  references?: string;
  /** The Message-ID, angle brackets included. */
  messageId?: string;
  attachments?: readonly OutgoingAttachment[];
}

export interface BuildOptions {
  /** Makes a multipart boundary; random unless a test fixes it. */
  boundary?: () => string;
}

const utf8 = new TextEncoder();

function randomBoundary(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(12));
  // "=_" cannot occur in quoted-printable or base64 text, so no encoded part
  // can contain the boundary by chance.
  return "=_" + Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

function splitLines(text: string): string[] {
  return text.split(/\r\n|\r|\n/);
}

/** The transfer encoding and encoded form of a text part's UTF-8 lines. */
function encodeText(text: string): { encoding: string; body: string } {
  const lines = splitLines(text);
  // 7bit allows no NUL (RFC 2045, section 2.7).
  const plainAscii = !/[^\x01-\x7f]/.test(text) && lines.every((line) => line.length <= 76 && !/[ \t]$/.test(line));
  if (plainAscii) return { encoding: "7bit", body: lines.join("\r\n") };
  const encoded = lines.map((line) => utf8.encode(line));
  const bytes = encoded.reduce((sum, line) => sum + line.length, 0);
  const nonAscii = encoded.reduce((sum, line) => sum + line.filter((byte) => byte > 0x7e || byte < 0x20).length, 0);
  // Mostly non-Latin text grows by 3 in quoted-printable and by 4/3 in base64.
  if (nonAscii * 3 > bytes) return { encoding: "base64", body: wrapBase64(bytesToBase64(utf8.encode(lines.join("\r\n")))) };
  return { encoding: "quoted-printable", body: encodeQuotedPrintable(encoded) };
}

function wrapBase64(base64: string): string {
  const lines: string[] = [];
  for (let i = 0; i < base64.length; i += 76) lines.push(base64.slice(i, i + 76));
  return lines.join("\r\n");
}

function textPart(subtype: "plain" | "html", text: string): string[] {
  const { encoding, body } = encodeText(text);
  return [`Content-Type: text/${subtype}; charset="UTF-8"`, `Content-Transfer-Encoding: ${encoding}`, "", body];
}

const PARAMETER_LINE = 78;

// A file name's units for its parameter: characters of a plain ASCII name
// (quoted), else each character's UTF-8 bytes percent-escaped (RFC 2231).
function fileNameUnits(fileName: string): { extended: boolean; units: string[] } {
  const clean = fileName.replace(/[\r\n"\\]/g, "_");
  if (!/[^\x20-\x7e]/.test(clean)) return { extended: false, units: [...clean] };
  const escape = (char: string) => encodeURIComponent(char).replace(/['()*]/g, (c) => "%" + c.charCodeAt(0).toString(16).toUpperCase());
  return { extended: true, units: [...fileName].map(escape) };
}

// The file name as parameters: one when it fits a folded line, else numbered
// pieces (RFC 2231, section 3), each on a line of at most 78 octets and none
// splitting a character.
function fileNameParameters(parameter: "name" | "filename", fileName: string): string[] {
  const { extended, units } = fileNameUnits(fileName);
  const whole = extended ? `${parameter}*=UTF-8''${units.join("")}` : `${parameter}="${units.join("")}"`;
  // A leading space and a ";" beside it on its folded line.
  if (whole.length + 2 <= PARAMETER_LINE) return [whole];
  const pieces: string[] = [];
  let chunk = "";
  const piece = (index: number, text: string) =>
    extended ? `${parameter}*${index}*=${index === 0 ? "UTF-8''" : ""}${text}` : `${parameter}*${index}="${text}"`;
  for (const unit of units) {
    if (chunk !== "" && piece(pieces.length, chunk + unit).length + 2 > PARAMETER_LINE) {
      pieces.push(piece(pieces.length, chunk));
      chunk = "";
    }
    chunk += unit;
  }
  pieces.push(piece(pieces.length, chunk));
  return pieces;
}

function withParameters(name: string, value: string, parameters: string[]): string {
  return foldField(name, [value, ...parameters].map((piece, i, all) => (i < all.length - 1 ? `${piece};` : piece)));
}

// A line of the message, or a file's encoded body: kept as bytes, it goes into
// the bytes of a message without being copied into its text.
type Line = string | EncodedBody;

interface EncodedBody {
  data: Uint8Array;
}

// A draft is saved again at every pause in typing with the same files: their
// base64 (some 200 ms for 24 MB) is worked out once per file.
const encodedText = new WeakMap<Uint8Array, string>();
const encodedBytes = new WeakMap<Uint8Array, Uint8Array>();

function bodyText({ data }: EncodedBody): string {
  let text = encodedText.get(data);
  if (text === undefined) encodedText.set(data, (text = wrapBase64(bytesToBase64(data))));
  return text;
}

// Kept apart from the text, which is let go once encoded: a large file holds
// its bytes and their encoding (4/3 of them), not a text copy besides.
function bodyBytes({ data }: EncodedBody): Uint8Array {
  let bytes = encodedBytes.get(data);
  if (bytes === undefined) encodedBytes.set(data, (bytes = utf8.encode(encodedText.get(data) ?? wrapBase64(bytesToBase64(data)))));
  return bytes;
}

function attachmentPart(attachment: OutgoingAttachment): Line[] {
  const type = /^[\w.+-]+\/[\w.+-]+$/.test(attachment.mimeType) ? attachment.mimeType : "application/octet-stream";
  return [
    withParameters("Content-Type", type, fileNameParameters("name", attachment.fileName)),
    withParameters("Content-Disposition", "attachment", fileNameParameters("filename", attachment.fileName)),
    "Content-Transfer-Encoding: base64",
    "",
    { data: attachment.data },
  ];
}

function multipart(subtype: "mixed" | "alternative", parts: Line[][], boundary: string): Line[] {
  const lines: Line[] = [`Content-Type: multipart/${subtype}; boundary="${boundary}"`, ""];
  for (const part of parts) lines.push(`--${boundary}`, ...part);
  lines.push(`--${boundary}--`);
  return lines;
}

function contentLines(message: OutgoingMessage, boundary: () => string): Line[] {
  const text = textPart("plain", message.text);
  const body = message.html === undefined ? text : multipart("alternative", [text, textPart("html", message.html)], boundary());
  const attachments = message.attachments ?? [];
  if (attachments.length === 0) return body;
  return multipart("mixed", [body, ...attachments.map(attachmentPart)], boundary());
}

function headerLines(message: OutgoingMessage): string[] {
  const lines = [addressField("To", message.to)];
  if (message.cc !== undefined && message.cc.trim() !== "") lines.push(addressField("Cc", message.cc));
  if (message.bcc !== undefined && message.bcc.trim() !== "") lines.push(addressField("Bcc", message.bcc));
  lines.push(unstructuredField("Subject", message.subject));
  if (message.messageId !== undefined) lines.push(verbatimField("Message-ID", message.messageId));
  if (message.inReplyTo !== undefined) lines.push(verbatimField("In-Reply-To", message.inReplyTo));
  if (message.references !== undefined) lines.push(verbatimField("References", message.references));
  lines.push("MIME-Version: 1.0");
  return lines;
}

function messageLines(message: OutgoingMessage, options: BuildOptions): Line[] {
  return [...headerLines(message), ...contentLines(message, options.boundary ?? randomBoundary)];
}

/** The message's full text, lines joined with CRLF. */
export function buildMimeMessage(message: OutgoingMessage, options: BuildOptions = {}): string {
  return messageLines(message, options)
    .map((line) => (typeof line === "string" ? line : bodyText(line)))
    .join("\r\n");
}

/** The message's bytes: the same text as `buildMimeMessage`, its files' bodies copied in as encoded once. */
export function buildMimeBytes(message: OutgoingMessage, options: BuildOptions = {}): Uint8Array<ArrayBuffer> {
  const pieces: Uint8Array[] = [];
  let text: string[] = [];
  for (const line of messageLines(message, options)) {
    if (typeof line === "string") {
      text.push(line);
      continue;
    }
    pieces.push(utf8.encode(text.join("\r\n") + "\r\n"), bodyBytes(line));
    text = [""];
  }
  pieces.push(utf8.encode(text.join("\r\n")));
  const bytes = new Uint8Array(pieces.reduce((sum, piece) => sum + piece.length, 0));
  let at = 0;
  for (const piece of pieces) {
    bytes.set(piece, at);
    at += piece.length;
  }
  return bytes;
}
