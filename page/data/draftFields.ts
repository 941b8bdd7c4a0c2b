// A saved draft as the fields of the compose form. The service keeps its
// headers as they were sent, names and subject in encoded words, which the
// fields show decoded (a second save encodes them once again).
import type { GmailMessage } from "./gmail";
import { messageAttachments, type ComposeFields } from "./forward";
import { getHeader } from "./messages";
import { parseAddressList } from "./mime/addresses";
import { decodeEncodedWords } from "./mime/encodedWords";
import { plainTextOf } from "./quoting";
import { formatAddress } from "./recipients";

function addressText(value: string): string {
  if (!value.includes("=?")) return value;
  return parseAddressList(value)
    .map((address) => formatAddress({ name: decodeEncodedWords(address.name), email: address.email }))
    .join(", ");
}

/** The fields of a draft written as a new message, its files among them. */
export function draftFields(message: GmailMessage): ComposeFields {
  const attachments = messageAttachments(message);
  return {
    to: addressText(getHeader(message, "To")),
    cc: addressText(getHeader(message, "Cc")),
    bcc: addressText(getHeader(message, "Bcc")),
    subject: decodeEncodedWords(getHeader(message, "Subject")),
    body: plainTextOf(message),
    ...(attachments.length > 0 ? { attachments } : {}),
  };
}
