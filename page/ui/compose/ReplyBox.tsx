// The reply box at the foot of the reader. Its open flag, text and sending
// flag live in the reader, so the text survives closing and reopening the box
// for the same thread.
import "./compose.css";
import type { RefObject } from "preact";
import { useEffect, useRef } from "preact/hooks";
import type { GmailMessage } from "../../data/gmail";
import { parseSender } from "../../data/messages";
import { deriveReply } from "../../data/replyFields";
import type { SendReply } from "../../data/replyFields";
import { formKeyHandler } from "../keymap";
import { isBlank } from "./formText";

export interface ReplyBoxProps {
  threadId: string;
  /** The thread's last message in the service's order, the one answered. */
  lastMessage: GmailMessage | undefined;
  sendReply: SendReply | undefined;
  text: string;
  onTextChange: (text: string) => void;
  sending: boolean;
  onSendingChange: (sending: boolean) => void;
  /** Cancel or Escape: close the box, keeping the text. */
  onClose: () => void;
  /** After a successful send: close, empty the text and reload the thread. */
  onSent: () => void;
  /** The reader's scrolling message area, brought to its bottom on open. */
  scrollArea: RefObject<HTMLElement>;
}

export function ReplyBox(props: ReplyBoxProps) {
  const { lastMessage, text, sending } = props;
  const textArea = useRef<HTMLTextAreaElement>(null);
  // The sending prop lags one render behind; this refuses a second send at once.
  const inFlight = useRef(false);

  useEffect(() => {
    const area = props.scrollArea.current;
    if (area) area.scrollTop = area.scrollHeight;
    textArea.current?.focus();
  }, []);

  const send = async () => {
    if (!props.sendReply || !lastMessage || isBlank(text) || sending || inFlight.current) return;
    const reply = deriveReply(lastMessage);
    inFlight.current = true;
    props.onSendingChange(true);
    try {
      await props.sendReply(props.threadId, reply, text);
      props.onSent();
    } catch {
      // The box stays open with its text; Send is enabled again below.
    } finally {
      inFlight.current = false;
      props.onSendingChange(false);
    }
  };

  const onKeyDown = formKeyHandler("reply", { closeReply: props.onClose, send: () => void send() });

  const sender = lastMessage ? parseSender(lastMessage) : { name: "", email: "" };
  const disabled = isBlank(text) || sending;

  return (
    <div class="reply-box">
      <div class="reply-to-line">
        Replying to {sender.name} ({sender.email})
      </div>
      <textarea
        ref={textArea}
        class="reply-text"
        placeholder="Write your reply..."
        aria-label="Reply"
        value={text}
        onInput={(event) => props.onTextChange((event.currentTarget as HTMLTextAreaElement).value)}
        onKeyDown={onKeyDown}
      />
      <div class="reply-buttons">
        <button type="button" class="reply-cancel" onClick={props.onClose}>
          Cancel
        </button>
        <button
          type="button"
          class={sending ? "reply-send sending" : "reply-send"}
          disabled={disabled}
          style={{ opacity: isBlank(text) ? 0.5 : 1 }}
          onClick={() => void send()}
        >
          {sending ? "Sending..." : "Send"}
        </button>
      </div>
    </div>
  );
}
