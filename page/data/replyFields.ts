// The headers of a reply, derived from the message it answers.
import type { GmailMessage } from "./gmail";
import { getHeader, getSubject } from "./messages";

export interface ReplyFields {
  to: string;
  subject: string;
  inReplyTo: string;
  references: string;
}

/** "Re: " in front unless the subject already begins with exactly "Re:". */
export function replySubject(subject: string): string {
  return subject.startsWith("Re:") ? subject : `Re: ${subject}`;
}

/** The reply address is taken whole: Reply-To when it has a value, else From. */
export function replyRecipient(message: GmailMessage): string {
  return getHeader(message, "Reply-To") || getHeader(message, "From");
}

export function replyReferences(message: GmailMessage): string {
  const messageId = getHeader(message, "Message-ID");
  const references = getHeader(message, "References");
  return references ? `${references} ${messageId}` : messageId;
}

export function deriveReply(message: GmailMessage): ReplyFields {
  return {
    to: replyRecipient(message),
    subject: replySubject(getSubject(message)),
    inReplyTo: getHeader(message, "Message-ID"),
    references: replyReferences(message),
  };
}

/** Sends `body` as a reply in the thread with the given headers. */
export type SendReply = (threadId: string, reply: ReplyFields, body: string) => Promise<void>;
