// A text body as the reader shows it and a reply quotes it: format=flowed
// paragraphs joined, text/enriched read as text, NUL bytes (which WebKit
// draws as nothing or a box, and which end texts handed to C) dropped, and
// uuencoded files taken out of the text to be offered as attachments.

import type { GmailMessagePart } from "../gmail";
import { enrichedToText } from "./enrichedText";
import { headerParameters } from "./headerParameters";
import { unflowText } from "./flowedText";
import { partHeader } from "./partText";
import { splitUuencoded, type SplitText } from "./uuencoded";

function parameter(contentType: string, name: string): string {
  return (headerParameters(contentType).get(name) ?? "").toLowerCase();
}

/** The part's decoded text as it reads: flowed paragraphs joined, enriched markup gone, no NUL. */
export function readableText(part: GmailMessagePart, text: string): string {
  const contentType = partHeader(part, "Content-Type");
  const mimeType = (part.mimeType ?? "").toLowerCase();
  const clean = text.includes("\0") ? text.replaceAll("\0", "") : text;
  if (mimeType === "text/enriched") return enrichedToText(clean);
  if (mimeType === "text/plain" && parameter(contentType, "format") === "flowed") {
    return unflowText(clean, { delSp: parameter(contentType, "delsp") === "yes" });
  }
  return clean;
}

/** The readable text with its uuencoded files taken out. */
export function plainBody(part: GmailMessagePart, text: string): SplitText {
  return splitUuencoded(readableText(part, text));
}
