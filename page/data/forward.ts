// A forward as the fields of a new message: "Fwd: " subject, the original's
// headers block and text under an empty first line, and its attachments,
// whose bytes are fetched only when the message is sent.
import type { GmailMessage } from "./gmail";
import type { MailtoFields } from "./mailto";
import { getSubject } from "./messages";
import { base64ToBytes } from "./mime/base64";
import { messageFiles } from "./mime/messageStructure";
import type { OutgoingAttachment } from "./mime/outgoingMessage";
import { forwardedText, forwardSubject } from "./quoting";
import { failureText, isOffline } from "./mailAccess";
import { isAddedFile, type FormAttachment } from "./composeFiles";

type FetchAttachment = (messageId: string, attachmentId: string) => Promise<string>;

/** An attachment of the forwarded message: its bytes inline, or to fetch by id. */
export interface ForwardAttachment {
  messageId: string;
  fileName: string;
  mimeType: string;
  size: number;
  attachmentId?: string;
  /** Base64url bytes the service sent inline. */
  data?: string;
}

/** What a compose form starts with: a link's fields, a forward's or a draft's files too, or the files of a form brought back. */
export interface ComposeFields extends MailtoFields {
  attachments?: readonly FormAttachment[];
}

/** The message's files, inline images and texts among them, by reference to the message or with their bytes. */
export function messageAttachments(message: GmailMessage): ForwardAttachment[] {
  return messageFiles(message.payload).map((info) => ({
    messageId: message.id,
    fileName: info.fileName || "attachment",
    mimeType: info.mimeType || "application/octet-stream",
    size: info.size,
    ...(info.attachmentId !== undefined ? { attachmentId: info.attachmentId } : {}),
    ...(info.data !== undefined ? { data: info.data } : {}),
  }));
}

export function forwardFields(message: GmailMessage): ComposeFields {
  const attachments = messageAttachments(message);
  return {
    to: "",
    cc: "",
    bcc: "",
    subject: forwardSubject(getSubject(message)),
    body: `\n\n${forwardedText(message)}`,
    ...(attachments.length > 0 ? { attachments } : {}),
  };
}

/** The bytes of one attachment: inline, fetched by id, or none. */
async function attachmentData(attachment: ForwardAttachment, fetchAttachment: FetchAttachment): Promise<string> {
  if (attachment.data !== undefined) return attachment.data;
  if (attachment.attachmentId === undefined) return "";
  try {
    return await fetchAttachment(attachment.messageId, attachment.attachmentId);
  } catch (failure) {
    // No answer stays what it is, so that a save is tried again once the network is back.
    if (isOffline(failure)) throw failure;
    // Sending fails for want of this file: the text names it.
    throw new Error(`Couldn't attach ${attachment.fileName}: ${failureText(failure) || "it could not be read"}`);
  }
}

/** The bytes of one file of a form: read when added, or fetched from the service; fails, naming the file, when they cannot be had. */
export async function resolveAttachment(attachment: FormAttachment, fetchAttachment: FetchAttachment): Promise<OutgoingAttachment> {
  const data = isAddedFile(attachment) ? attachment.bytes : base64ToBytes(await attachmentData(attachment, fetchAttachment));
  return { fileName: attachment.fileName, mimeType: attachment.mimeType, data };
}
