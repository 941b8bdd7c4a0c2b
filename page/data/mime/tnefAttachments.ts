// A message's attachment list with each winmail.dat replaced by the files
// it carries, once they have been read out of it. Pure.

import { embeddedAttachment, type AttachmentInfo } from "./messageStructure";
import type { EmbeddedFile } from "./uuencoded";

export function isTnef(attachment: AttachmentInfo): boolean {
  const type = attachment.mimeType.toLowerCase();
  return type === "application/ms-tnef" || type === "application/vnd.ms-tnef" || attachment.fileName.toLowerCase() === "winmail.dat";
}

/** The files of one winmail.dat as attachments of their own. */
export function tnefAttachments(winmail: AttachmentInfo, files: readonly EmbeddedFile[]): AttachmentInfo[] {
  return files.map((file, i) => embeddedAttachment(`${winmail.partId}.tnef${i}`, file));
}

/** The list with every winmail.dat read so far, by part id, standing for its files; one that held none stays. */
export function withTnefFiles(attachments: readonly AttachmentInfo[], read: ReadonlyMap<string, readonly AttachmentInfo[]>): AttachmentInfo[] {
  return attachments.flatMap((attachment) => {
    const files = read.get(attachment.partId);
    return files && files.length > 0 ? files : [attachment];
  });
}
