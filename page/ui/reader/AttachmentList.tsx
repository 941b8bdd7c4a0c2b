// The attachments of one message, under it: a type badge, the name, the size
// (and an invitation's summary). Enter or a click opens one with the
// desktop's default application; "Save" asks the host's save dialog first
// and then fetches the bytes, showing how far a large download has come.
import { useState } from "preact/hooks";
import { attachmentBadge, formatFileSize } from "../../data/mime/attachmentLabels";
import type { AttachmentInfo } from "../../data/mime/messageStructure";
import { useAttachmentHost, type AttachmentHost } from "./attachmentHost";

type Status =
  | { kind: "idle" }
  | { kind: "busy"; verb: "Opening" | "Saving"; fraction?: number }
  | { kind: "saved"; fileName: string }
  | { kind: "failed"; text: string };

export interface AttachmentListProps {
  messageId: string;
  attachments: readonly AttachmentInfo[];
}

export function AttachmentList({ messageId, attachments }: AttachmentListProps) {
  if (attachments.length === 0) return null;
  return (
    <ul class="attachment-list" aria-label="Attachments">
      {attachments.map((attachment) => (
        <AttachmentItem key={attachment.partId + attachment.fileName} messageId={messageId} attachment={attachment} />
      ))}
    </ul>
  );
}

function reasonOf(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  return "unknown error";
}

/** The host's own texts already read "Couldn't save report.pdf: …"; anything else gets that form here. */
function failureText(verb: "open" | "save", fileName: string, failure: unknown): string {
  const reason = reasonOf(failure);
  return reason.startsWith("Couldn't ") ? reason : `Couldn't ${verb} ${fileName}: ${reason}`;
}

function bytesOf(host: AttachmentHost, messageId: string, attachment: AttachmentInfo, onProgress: (fraction: number) => void): Promise<string> {
  if (attachment.data !== undefined) return Promise.resolve(attachment.data);
  if (attachment.attachmentId === undefined) return Promise.reject(new Error("the message holds no bytes for it"));
  return host.fetchAttachment(messageId, attachment.attachmentId, attachment.size, onProgress);
}

function AttachmentItem({ messageId, attachment }: { messageId: string; attachment: AttachmentInfo }) {
  const host = useAttachmentHost();
  const [status, setStatus] = useState<Status>({ kind: "idle" });
  const busy = status.kind === "busy";

  const open = async () => {
    if (busy) return;
    setStatus({ kind: "busy", verb: "Opening" });
    try {
      const data = await bytesOf(host, messageId, attachment, (fraction) => setStatus({ kind: "busy", verb: "Opening", fraction }));
      await host.openAttachment(attachment.fileName, data);
      setStatus({ kind: "idle" });
    } catch (failure) {
      setStatus({ kind: "failed", text: failureText("open", attachment.fileName, failure) });
    }
  };

  const save = async () => {
    if (busy) return;
    try {
      const target = await host.chooseSavePath(attachment.fileName);
      if (target === null) return;
      setStatus({ kind: "busy", verb: "Saving" });
      const data = await bytesOf(host, messageId, attachment, (fraction) => setStatus({ kind: "busy", verb: "Saving", fraction }));
      await host.saveAttachment(target.ticket, data);
      setStatus({ kind: "saved", fileName: target.fileName });
    } catch (failure) {
      setStatus({ kind: "failed", text: failureText("save", attachment.fileName, failure) });
    }
  };

  return (
    <li class="attachment" data-part-id={attachment.partId}>
      <button type="button" class="attachment-open" title="Open with the default application" onClick={open} disabled={busy}>
        <span class="attachment-badge" aria-hidden="true">
          {attachmentBadge(attachment.mimeType, attachment.fileName)}
        </span>
        <span class="attachment-name">{attachment.fileName}</span>
        <span class="attachment-size">{formatFileSize(attachment.size)}</span>
        {attachment.summary !== undefined && <span class="attachment-summary">{attachment.summary}</span>}
      </button>
      <button type="button" class="attachment-save" title="Save to a folder you choose" onClick={save} disabled={busy}>
        Save
      </button>
      <StatusLine status={status} />
    </li>
  );
}

function StatusLine({ status }: { status: Status }) {
  if (status.kind === "idle") return null;
  if (status.kind === "failed") return <span class="attachment-status failed" role="alert">{status.text}</span>;
  if (status.kind === "saved") return <span class="attachment-status">Saved as {status.fileName}</span>;
  const percent = status.fraction === undefined ? undefined : Math.round(status.fraction * 100);
  return (
    <span class="attachment-status" role="status">
      {status.verb}…{percent === undefined ? "" : ` ${percent}%`}
      {percent !== undefined && (
        <span class="attachment-progress" aria-hidden="true">
          <span style={{ width: `${percent}%` }} />
        </span>
      )}
    </span>
  );
}
