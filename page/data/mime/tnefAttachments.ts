// A message's attachment list with each winmail.dat replaced by the files
// it carries, once they have been read out of it; one that could not be read
// whole stays beside its files, so nothing it holds is out of reach. Pure.

import { embeddedAttachment, type AttachmentInfo } from "./messageStructure";
import type { TnefContents } from "./tnef";

export function isTnef(attachment: AttachmentInfo): boolean {
  const type = attachment.mimeType.toLowerCase();
  return type === "application/ms-tnef" || type === "application/vnd.ms-tnef" || attachment.fileName.toLowerCase() === "winmail.dat";
}

/** The files of one winmail.dat as attachments of their own, followed by the winmail.dat when they are not all it holds. */
export function tnefAttachments(winmail: AttachmentInfo, { files, complete }: TnefContents): AttachmentInfo[] {
  const read = files.map((file, i) => embeddedAttachment(`${winmail.partId}.tnef${i}`, file));
  return complete ? read : [...read, winmail];
}

/** The list with every winmail.dat read so far, by part id, standing for its files; one that held none stays. */
export function withTnefFiles(attachments: readonly AttachmentInfo[], read: ReadonlyMap<string, readonly AttachmentInfo[]>): AttachmentInfo[] {
  return attachments.flatMap((attachment) => {
    const files = read.get(attachment.partId);
    return files && files.length > 0 ? files : [attachment];
  });
}
