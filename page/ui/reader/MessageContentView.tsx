// What a message holds, drawn in order: what stands in for a body the reader
// cannot show (an encrypted one), the body (text, or HTML in the mail
// frame with its inline images), text parts shown inline under their file
// names, forwarded messages indented with their own headers, then the
// attachments, a winmail.dat's files among them. Forwarded messages are
// drawn by this same view.
import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import { base64ToBytes } from "../../data/mime/base64";
import { decodeText } from "../../data/mime/charsets";
import type { AttachmentInfo, ForwardedMessage, InlineText, MessageContent } from "../../data/mime/messageStructure";
import { AttachmentList } from "./AttachmentList";
import { useAttachmentHost } from "./attachmentHost";
import type { RemoteContent } from "./frameDocument";
import { MessageFrame } from "./MessageFrame";
import { useInlineImages } from "./useInlineImages";
import { useTnefFiles } from "./useTnefFiles";

export interface MessageContentViewProps {
  messageId: string;
  content: MessageContent;
  /** Drawn right under the body (the notice of a clipped body). */
  afterBody?: ComponentChildren;
  /** Whether the HTML bodies' remote content may load (forwarded ones too); held back unless given. */
  remote?: RemoteContent;
  /** A mail frame's policy held back a remote load. */
  onRemoteBlocked?: () => void;
}

export function MessageContentView({ messageId, content, afterBody, remote, onRemoteBlocked }: MessageContentViewProps) {
  return (
    <>
      {content.notice !== undefined && <div class="message-notice">{content.notice}</div>}
      {content.body.isHtml ? (
        <HtmlBody messageId={messageId} content={content} remote={remote} onRemoteBlocked={onRemoteBlocked} />
      ) : (
        <div class="message-text">{content.body.content}</div>
      )}
      {afterBody}
      {content.inlineTexts.map((text, i) => (
        <InlineTextView key={i} messageId={messageId} text={text} />
      ))}
      {content.forwarded.map((forwarded, i) => (
        <ForwardedView key={i} messageId={messageId} forwarded={forwarded} remote={remote} onRemoteBlocked={onRemoteBlocked} />
      ))}
      <Attachments messageId={messageId} attachments={content.attachments} />
    </>
  );
}

function Attachments({ messageId, attachments }: { messageId: string; attachments: readonly AttachmentInfo[] }) {
  return <AttachmentList messageId={messageId} attachments={useTnefFiles(messageId, attachments)} />;
}

function HtmlBody({ messageId, content, remote, onRemoteBlocked }: MessageContentViewProps) {
  const html = useInlineImages(messageId, content.body.content, content.inlineImages);
  if (html === undefined) return <div class="message-frame-pending" />;
  return <MessageFrame html={html} remote={remote} onRemoteBlocked={onRemoteBlocked} />;
}

function InlineTextView({ messageId, text }: { messageId: string; text: InlineText }) {
  const host = useAttachmentHost();
  const [shown, setShown] = useState(text.text);

  useEffect(() => {
    if (text.text !== undefined || text.attachmentId === undefined) return;
    let live = true;
    host
      .fetchAttachment(messageId, text.attachmentId, 0)
      .then((data) => live && setShown(decodeText(base64ToBytes(data), text.charset)))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [messageId, text, host]);

  return (
    <div class="message-inline-text">
      <div class="message-inline-name">{text.fileName}</div>
      <div class="message-text">{shown ?? ""}</div>
    </div>
  );
}

interface ForwardedViewProps extends Pick<MessageContentViewProps, "remote" | "onRemoteBlocked"> {
  messageId: string;
  forwarded: ForwardedMessage;
}

function ForwardedView({ messageId, forwarded, remote, onRemoteBlocked }: ForwardedViewProps) {
  const from = forwarded.fromName && forwarded.fromName !== forwarded.fromEmail ? `${forwarded.fromName} <${forwarded.fromEmail}>` : forwarded.fromEmail;
  const rows: [string, string][] = [
    ["From", from],
    ["Date", forwarded.date],
    ["Subject", forwarded.subject],
    ["To", forwarded.to],
  ];
  return (
    <blockquote class="message-forwarded">
      <div class="message-forwarded-title">Forwarded message</div>
      <dl class="message-forwarded-headers">
        {rows
          .filter(([, value]) => value !== "")
          .map(([name, value]) => (
            <div key={name}>
              <dt>{name}:</dt>
              <dd>{value}</dd>
            </div>
          ))}
      </dl>
      <MessageContentView messageId={messageId} content={forwarded.content} remote={remote} onRemoteBlocked={onRemoteBlocked} />
    </blockquote>
  );
}
