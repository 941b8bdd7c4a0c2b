// Turns a raw RFC 5322 message into the Gmail API's `format=full` resource, as
// the service builds it: a part tree numbered "0", "0.1", ...; header values
// unfolded but otherwise as written (encoded words and all); text parts'
// bytes freed of their transfer encoding, kept in their own charset, inline
// as base64url; files and non-text parts held by an attachment id; a
// message/rfc822 part with the attached message's tree as its one child.
import { decodeQuotedPrintable, parseContentType } from "../../devtools/fake-google/mime";
import type { GmailMessage, GmailMessagePart } from "../data/gmail";

export interface ConvertedMessage {
  message: GmailMessage;
  /** Bytes of every part held by reference, by attachment id. */
  attachments: Map<string, Buffer>;
}

interface RawHeader {
  name: string;
  value: string;
}

function splitHead(text: string): [string, string] {
  const match = /\r?\n\r?\n/.exec(text);
  return match ? [text.slice(0, match.index), text.slice(match.index + match[0].length)] : [text, ""];
}

function headersOf(head: string): RawHeader[] {
  const headers: RawHeader[] = [];
  for (const line of head.split(/\r?\n/)) {
    if (/^[ \t]/.test(line) && headers.length > 0) headers[headers.length - 1].value += " " + line.trim();
    else if (line.includes(":")) headers.push({ name: line.slice(0, line.indexOf(":")).trim(), value: line.slice(line.indexOf(":") + 1).trim() });
  }
  return headers;
}

function header(headers: RawHeader[], name: string): string | undefined {
  return headers.find((h) => h.name.toLowerCase() === name.toLowerCase())?.value;
}

function splitMultipart(body: string, boundary: string): string[] {
  const parts: string[] = [];
  let current: string[] | null = null;
  for (const line of body.split(/\r?\n/)) {
    if (line.trimEnd() === `--${boundary}--`) break;
    if (line.trimEnd() === `--${boundary}`) {
      if (current) parts.push(current.join("\r\n"));
      current = [];
    } else current?.push(line);
  }
  if (current) parts.push(current.join("\r\n"));
  return parts;
}

function transferDecoded(body: string, encoding: string): Buffer {
  if (encoding === "base64") return Buffer.from(body.replace(/[^A-Za-z0-9+/=]/g, ""), "base64");
  if (encoding === "quoted-printable") return decodeQuotedPrintable(body);
  return Buffer.from(body, "binary");
}

function convertPart(text: string, partId: string, messageId: string, attachments: Map<string, Buffer>): GmailMessagePart {
  const [head, body] = splitHead(text);
  // Header bytes are read as UTF-8, as Gmail does with raw 8-bit headers.
  const headers = headersOf(Buffer.from(head, "binary").toString("utf8"));
  const contentType = header(headers, "Content-Type");
  const { type, params } = parseContentType(contentType);
  const disposition = header(headers, "Content-Disposition");
  const filename = (disposition && parseContentType(disposition).params["filename"]) || params["name"] || "";
  const part: GmailMessagePart = { partId, mimeType: type, filename, headers };
  const childId = (i: number) => (partId === "" ? String(i) : `${partId}.${i}`);
  if (type.startsWith("multipart/") && params["boundary"]) {
    part.body = { size: 0 };
    part.parts = splitMultipart(body, params["boundary"]).map((child, i) => convertPart(child, childId(i), messageId, attachments));
    return part;
  }
  const bytes = transferDecoded(body, (header(headers, "Content-Transfer-Encoding") ?? "7bit").toLowerCase().trim());
  if (type === "message/rfc822") {
    part.body = { size: bytes.length };
    part.parts = [convertPart(bytes.toString("binary"), childId(0), messageId, attachments)];
  } else if (filename !== "" || !type.startsWith("text/")) {
    const attachmentId = `att-${messageId}-${partId || "0"}`;
    attachments.set(attachmentId, bytes);
    part.body = { size: bytes.length, attachmentId };
  } else {
    part.body = bytes.length > 0 ? { size: bytes.length, data: bytes.toString("base64url") } : { size: 0 };
  }
  return part;
}

export function gmailResource(raw: Buffer, id = "m1"): ConvertedMessage {
  const attachments = new Map<string, Buffer>();
  const payload = convertPart(raw.toString("binary"), "", id, attachments);
  return { message: { id, threadId: id, snippet: "", internalDate: "0", payload }, attachments };
}
