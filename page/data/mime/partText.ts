// The text of one message part: its bytes (base64url, as the Gmail API gives
// them) read in the charset its Content-Type declares. HTML without a
// declared charset may name one in a meta element; a declared charset always
// wins over the meta element, because the bytes were labelled by the header.

import type { GmailMessagePart } from "../gmail";
import { base64ToBytes } from "./base64";
import { charsetParameter, decodeText, metaCharset } from "./charsets";

/** The first header of this part (not its children) with the name, case ignored; "" when none. */
export function partHeader(part: GmailMessagePart, name: string): string {
  const wanted = name.toLowerCase();
  return part.headers?.find((header) => header.name.toLowerCase() === wanted)?.value ?? "";
}

export function partCharset(part: GmailMessagePart): string {
  return charsetParameter(partHeader(part, "Content-Type"));
}

/** Text of bytes labelled by a part's headers; `isHtml` lets a meta charset speak when the header is silent. */
export function decodePartBytes(part: GmailMessagePart, bytes: Uint8Array, isHtml: boolean): string {
  const declared = partCharset(part);
  return decodeText(bytes, declared, declared === "" && isHtml ? metaCharset(bytes) : "");
}

/** The decoded text of a part's inline data; "" when it has none. Throws on data that is not base64. */
export function partText(part: GmailMessagePart): string {
  const data = part.body?.data;
  if (!data) return "";
  return decodePartBytes(part, base64ToBytes(data), part.mimeType === "text/html");
}
