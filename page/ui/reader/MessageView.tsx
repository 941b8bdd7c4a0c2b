// One message of an open thread, shown in full: sender, date, the copy and
// unsubscribe buttons, the bar that offers remote images, and the body as
// text or in the mail frame.
import "./reader.css";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import type { GmailMessage } from "../../data/gmail";
import { getMessageDate, getUnsubscribeUrl, parseSender } from "../../data/messages";
import { messageContent, type BodyStarts, type MessageContent } from "../../data/mime/messageStructure";
import { COMMANDS } from "../commands/registry";
import { KeyCap } from "../KeyCap";
import type { RemoteContent } from "./frameDocument";
import { hasRemoteContent } from "./mailMarkup";
import { MessageContentView } from "./MessageContentView";
import { cutFirstPart, firstPartOf } from "./largeBody";
import { useReaderHost } from "./readerHost";

export const COPIED_FOR_MS = 2000;

/** The reader's key for "Show images", as the command table binds it. */
export const SHOW_IMAGES_KEY = COMMANDS.find((command) => command.id === "showImages")?.keys[0]?.key ?? "";

export interface MessageViewProps {
  message: GmailMessage;
  /** Whether the body's remote content may load; held back unless given. */
  remote?: RemoteContent;
  /** The message is in Spam: its remote content is never offered. */
  spam?: boolean;
  onShowImages?: () => void;
  onAlwaysShow?: (email: string) => void;
  /**
   * The starts of the message's bodies that were read only so far (a preview),
   * by part id: such a body shows its first part as a clipped body, and Show
   * all and Copy raw act once `message` is whole.
   */
  starts?: BodyStarts;
  /** Asks for the whole message of a preview: Show all or Copy raw was pressed. */
  onWantWhole?: () => void;
  /** The whole message of the preview is on its way. */
  wholeLoading?: boolean;
}

interface RemoteBarProps {
  sender: string;
  spam: boolean;
  onShowImages?: () => void;
  onAlwaysShow?: (email: string) => void;
}

function RemoteImagesBar({ sender, spam, onShowImages, onAlwaysShow }: RemoteBarProps) {
  if (spam) {
    return <div class="remote-bar">Remote images are hidden to protect your privacy — this message is in Spam</div>;
  }
  return (
    <div class="remote-bar">
      <span>Remote images are hidden to protect your privacy</span>
      {" — "}
      <button type="button" class="remote-bar-action" onClick={() => onShowImages?.()}>
        Show images <KeyCap style={{ fontSize: "10px", padding: "1px 5px" }}>{SHOW_IMAGES_KEY}</KeyCap>
      </button>
      {sender !== "" && (
        <>
          {" · "}
          <button type="button" class="remote-bar-action" onClick={() => onAlwaysShow?.(sender)}>
            Always show from {sender}
          </button>
        </>
      )}
    </div>
  );
}

function contentOf(message: GmailMessage, starts: BodyStarts | undefined): MessageContent {
  try {
    const content = messageContent(message.payload, starts);
    const body = content.body;
    // A preview's body is the start of one: its first part, cut as a whole body's would be.
    return body.partial ? { ...content, body: { ...body, content: cutFirstPart(body.content, body.isHtml) } } : content;
  } catch {
    // Data that is not base64url, which the service does not send: show no text
    // rather than losing the whole thread.
    return { body: { content: "", isHtml: false }, inlineTexts: [], attachments: [], inlineImages: [], forwarded: [] };
  }
}

export function MessageView({ message, remote = "blocked", spam = false, onShowImages, onAlwaysShow, starts, onWantWhole, wholeLoading = false }: MessageViewProps) {
  const host = useReaderHost();
  const sender = parseSender(message);
  const date = getMessageDate(message);
  const content = useMemo(() => contentOf(message, starts), [message, starts]);
  const body = content.body;
  const preview = body.partial === true;
  const [showAll, setShowAll] = useState(false);
  const shown = useMemo(() => {
    if (preview) return { content, clipped: true };
    if (showAll) return { content, clipped: false };
    const first = firstPartOf(body.content, body.isHtml);
    return { content: first.clipped ? { ...content, body: { ...body, content: first.content } } : content, clipped: first.clipped };
  }, [content, body, showAll, preview]);
  const unsubscribeUrl = getUnsubscribeUrl(message);
  const [copied, setCopied] = useState(false);
  // Only what is shown is scanned: a clipped body's rest is looked at once it shows.
  const shownBody = shown.content.body;
  const namesRemote = useMemo(() => shownBody.isHtml && hasRemoteContent(shownBody.content), [shownBody]);
  const [frameHeldBack, setFrameHeldBack] = useState(false);
  const offerImages = remote === "blocked" && (namesRemote || frameHeldBack);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  // Copy raw pressed on a preview copies the whole body once it is here.
  const [copyWanted, setCopyWanted] = useState(false);
  const copyRaw = () => {
    if (preview) {
      setCopyWanted(true);
      onWantWhole?.();
      return;
    }
    host.writeClipboard(body.content).then(
      () => {
        setCopied(true);
        clearTimeout(copiedTimer.current);
        copiedTimer.current = setTimeout(() => setCopied(false), COPIED_FOR_MS);
      },
      () => {},
    );
  };
  useEffect(() => {
    if (preview || !copyWanted) return;
    setCopyWanted(false);
    copyRaw();
  }, [preview]);

  return (
    <div class="message-view">
      <div class="message-top">
        <div class="message-sender">
          <span class="message-sender-name">{sender.name}</span>
          {sender.email !== sender.name && <span class="message-sender-email">{sender.email}</span>}
        </div>
        <div class="message-meta">
          <button type="button" class="message-copy" title="Copy raw email content" onClick={copyRaw}>
            {copied ? "Copied" : copyWanted && wholeLoading ? "Loading..." : "Copy raw"}
          </button>
          <span class="message-date">{Number.isNaN(date.getTime()) ? "" : date.toLocaleString()}</span>
        </div>
      </div>
      {unsubscribeUrl !== undefined && (
        <div class="message-unsubscribe">
          <button type="button" onClick={() => host.openUrl(unsubscribeUrl).catch(() => {})}>
            Unsubscribe
          </button>
        </div>
      )}
      {offerImages && <RemoteImagesBar sender={sender.email} spam={spam} onShowImages={onShowImages} onAlwaysShow={onAlwaysShow} />}
      <MessageContentView
        messageId={message.id}
        content={shown.content}
        remote={remote}
        onRemoteBlocked={() => setFrameHeldBack(true)}
        afterBody={
          shown.clipped ? (
            <div class="message-clipped">
              This message is large —{" "}
              {preview && wholeLoading ? (
                <span class="message-show-all-loading">Loading...</span>
              ) : (
                <button
                  type="button"
                  class="message-show-all"
                  onClick={() => {
                    setShowAll(true);
                    if (preview) onWantWhole?.();
                  }}
                >
                  Show all
                </button>
              )}
            </div>
          ) : null
        }
      />
    </div>
  );
}
