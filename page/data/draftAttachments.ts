// A draft keeps the files of the message it holds. Gmail replaces a draft's
// whole message at every save, so each save and the send carry the form's
// files as they are at that change: those added from the disk with the bytes
// read when they were added, those a forward or a draft brought fetched once
// (before the first save replaces the message that held them).
import type { DraftService } from "./draftSaver";
import { resolveAttachment } from "./forward";
import type { FormAttachment } from "./composeFiles";
import type { OutgoingAttachment, OutgoingMessage } from "./mime/outgoingMessage";

type FetchAttachment = (messageId: string, attachmentId: string) => Promise<string>;

/** A message of the compose form: its fields and its files of either kind. */
export type ComposeMessage = Omit<OutgoingMessage, "attachments"> & { files?: readonly FormAttachment[] };

/** Each file's bytes, had at its first use; a failed fetch is tried again at the next. */
function bytesOnce(fetchAttachment: FetchAttachment): (attachment: FormAttachment) => Promise<OutgoingAttachment> {
  const known = new WeakMap<FormAttachment, Promise<OutgoingAttachment>>();
  return (attachment) => {
    let bytes = known.get(attachment);
    if (bytes === undefined) {
      bytes = resolveAttachment(attachment, fetchAttachment);
      known.set(attachment, bytes);
      bytes.catch(() => known.delete(attachment));
    }
    return bytes;
  };
}

/** `service` for the compose form's messages, each sent with its files' bytes. */
export function withAttachments(service: DraftService, fetchAttachment: FetchAttachment): DraftService<ComposeMessage> {
  const bytesOf = bytesOnce(fetchAttachment);
  // A message without files goes on in the same task, as it would to the service itself.
  const attached = <T>({ files = [], ...fields }: ComposeMessage, then: (message: OutgoingMessage) => Promise<T>): Promise<T> =>
    files.length === 0 ? then(fields) : Promise.all(files.map(bytesOf)).then((attachments) => then({ ...fields, attachments }));
  return {
    create: (message, threadId) => attached(message, (full) => service.create(full, threadId)),
    update: (id, message, threadId) => attached(message, (full) => service.update(id, full, threadId)),
    send: (id, message, threadId) => attached(message, (full) => service.send(id, full, threadId)),
    remove: (id) => service.remove(id),
    findSent: (messageId) => service.findSent(messageId),
    findSaved: (messageId) => service.findSaved(messageId),
  };
}
