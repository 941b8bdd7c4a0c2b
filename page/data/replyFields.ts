// The headers of a reply, derived from the message it answers.
import type { GmailMessage } from "./gmail";
import { getHeader, getSubject } from "./messages";
import { replyAllRecipients, replyRecipient, type OwnAddresses } from "./recipients";

export interface ReplyFields {
  to: string;
  /** Only a reply to all carries copies. */
  cc?: string;
  subject: string;
  inReplyTo: string;
  references: string;
}

/** "Re: " in front unless the subject already begins with exactly "Re:". */
export function replySubject(subject: string): string {
  return subject.startsWith("Re:") ? subject : `Re: ${subject}`;
}

export function replyReferences(message: GmailMessage): string {
  const messageId = getHeader(message, "Message-ID");
  const references = getHeader(message, "References");
  return references ? `${references} ${messageId}` : messageId;
}

/** A reply to the sender; `own` are the user's addresses, whose messages are answered to their To. */
export function deriveReply(message: GmailMessage, own: OwnAddresses = []): ReplyFields {
  return {
    to: replyRecipient(message, own),
    subject: replySubject(getSubject(message)),
    inReplyTo: getHeader(message, "Message-ID"),
    references: replyReferences(message),
  };
}

/** A reply to everyone on the message but the user. */
export function deriveReplyAll(message: GmailMessage, own: OwnAddresses): ReplyFields {
  const { to, cc } = replyAllRecipients(message, own);
  return { ...deriveReply(message, own), to, ...(cc === "" ? {} : { cc }) };
}

/** Sends `body` as a reply in the thread with the given headers. */
export type SendReply = (threadId: string, reply: ReplyFields, body: string) => Promise<void>;
