// The attachments to list, each winmail.dat among them read for the files
// it carries: until its bytes are here, and when it holds none or cannot be
// fetched, it is listed as itself; beside its files when they are not all it holds.
import { useEffect, useMemo, useState } from "preact/hooks";
import { base64ToBytes } from "../../data/mime/base64";
import type { AttachmentInfo } from "../../data/mime/messageStructure";
import { readTnef } from "../../data/mime/tnef";
import { isTnef, tnefAttachments, withTnefFiles } from "../../data/mime/tnefAttachments";
import { useAttachmentHost } from "./attachmentHost";

export function useTnefFiles(messageId: string, attachments: readonly AttachmentInfo[]): readonly AttachmentInfo[] {
  const host = useAttachmentHost();
  const winmails = useMemo(() => attachments.filter(isTnef), [attachments]);
  const [read, setRead] = useState<ReadonlyMap<string, readonly AttachmentInfo[]>>(new Map());

  useEffect(() => {
    if (winmails.length === 0) return;
    let live = true;
    for (const winmail of winmails) {
      const bytes = winmail.data ?? (winmail.attachmentId ? host.fetchAttachment(messageId, winmail.attachmentId, winmail.size) : undefined);
      if (bytes === undefined) continue;
      void Promise.resolve(bytes)
        .then((data) => tnefAttachments(winmail, readTnef(base64ToBytes(data))))
        .then((files) => live && setRead((before) => new Map(before).set(winmail.partId, files)))
        .catch(() => {});
    }
    return () => {
      live = false;
    };
  }, [messageId, winmails, host]);

  return useMemo(() => (winmails.length === 0 ? attachments : withTnefFiles(attachments, read)), [attachments, winmails, read]);
}
