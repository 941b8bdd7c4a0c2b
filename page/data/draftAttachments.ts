// A draft keeps the files of the message it holds. Gmail replaces a draft's
// whole message at every save, so each save and the send carry the files; their
// bytes are fetched once, before the first save replaces the message that held
// them.
import type { DraftService } from "./draftSaver";
import { resolveAttachments, type ForwardAttachment } from "./forward";
import type { OutgoingAttachment, OutgoingMessage } from "./mime/outgoingMessage";

type FetchAttachment = (messageId: string, attachmentId: string) => Promise<string>;

/** The files' bytes, fetched at the first call; a failed fetch is tried again at the next. */
function filesOnce(attachments: readonly ForwardAttachment[], fetchAttachment: FetchAttachment): () => Promise<OutgoingAttachment[]> {
  let files: Promise<OutgoingAttachment[]> | undefined;
  return () => {
    files ??= resolveAttachments(attachments, fetchAttachment).catch((failure: unknown) => {
      files = undefined;
      throw failure;
    });
    return files;
  };
}

/** `service` with the attachments added to every message it saves or sends. */
export function withAttachments(
  service: DraftService,
  attachments: readonly ForwardAttachment[],
  fetchAttachment: FetchAttachment,
): DraftService {
  if (attachments.length === 0) return service;
  const files = filesOnce(attachments, fetchAttachment);
  const attached = async (message: OutgoingMessage): Promise<OutgoingMessage> => ({ ...message, attachments: await files() });
  return {
    create: async (message, threadId) => service.create(await attached(message), threadId),
    update: async (id, message, threadId) => service.update(id, await attached(message), threadId),
    send: async (id, message, threadId) => service.send(id, await attached(message), threadId),
    remove: (id) => service.remove(id),
  };
}
