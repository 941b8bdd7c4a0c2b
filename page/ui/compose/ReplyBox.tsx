// The reply box at the foot of the reader. Its open flag, text and sending
// flag live in the reader, so the text survives closing and reopening the box
// for the same thread.
import "./compose.css";
import type { RefObject } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { tabToSend } from "./tabToSend";
import type { GmailMessage } from "../../data/gmail";
import { parseSender } from "../../data/messages";
import { replyQuote, withQuote } from "../../data/quoting";
import type { ReplyFields, SendReply } from "../../data/replyFields";
import { formKeyHandler } from "../keymap";
import { useKeyField } from "../keyField";
import { isBlank, sendErrorText } from "./formText";

export interface ReplyBoxProps {
  threadId: string;
  /** The message answered: the last one not from the user. */
  answered: GmailMessage | undefined;
  /** Its reply headers: to the sender, or to all. */
  reply: ReplyFields | undefined;
  replyAll: boolean;
  sendReply: SendReply | undefined;
  /** Why the reply in the box could not be sent (it was put back after the undo-send wait). */
  initialError?: string;
  text: string;
  onTextChange: (text: string) => void;
  sending: boolean;
  onSendingChange: (sending: boolean) => void;
  /** Cancel or Escape: close the box, keeping the text. */
  onClose: () => void;
  /** After a successful send: close, empty the text and reload the thread. */
  onSent: () => void;
  /** The Discard button: the reply and its draft go. */
  onDiscard?: () => void;
  /** A send that failed after the box closed (Escape, another thread): no box shows its failure. */
  onFailedClosed?: (failure: unknown) => void;
  /** The reader's scrolling message area, brought to its bottom on open. */
  scrollArea: RefObject<HTMLElement>;
}

export function ReplyBox(props: ReplyBoxProps) {
  const { answered, reply, text, sending } = props;
  const textArea = useKeyField<HTMLTextAreaElement>("reply");
  const [quoteShown, setQuoteShown] = useState(false);
  const [error, setError] = useState<string | undefined>(props.initialError);
  const quote = answered ? replyQuote(answered) : "";
  // The sending prop lags one render behind; this refuses a second send at once.
  const inFlight = useRef(false);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  useLayoutEffect(() => {
    const area = props.scrollArea.current;
    if (area) area.scrollTop = area.scrollHeight;
  }, []);

  const send = async () => {
    if (!props.sendReply || !reply || isBlank(text) || sending || inFlight.current) return;
    inFlight.current = true;
    setError(undefined);
    props.onSendingChange(true);
    try {
      await props.sendReply(props.threadId, reply, withQuote(text, quote));
      props.onSent();
    } catch (failure) {
      // The box stays open with its text and the service's message; Send is enabled again below.
      if (mounted.current) setError(sendErrorText(failure));
      else props.onFailedClosed?.(failure);
    } finally {
      inFlight.current = false;
      props.onSendingChange(false);
    }
  };

  const sendButton = useRef<HTMLButtonElement>(null);
  const formKeys = formKeyHandler("reply", { closeReply: props.onClose, send: () => void send() });
  const onKeyDown = (event: KeyboardEvent) => {
    formKeys(event);
    if (!event.defaultPrevented) tabToSend(event, sendButton.current);
  };

  const sender = answered ? parseSender(answered) : { name: "", email: "" };
  const disabled = isBlank(text) || sending;

  return (
    <div class="reply-box">
      <div class="reply-to-line">
        {props.replyAll && reply ? (
          <>Replying to all: {[reply.to, reply.cc].filter(Boolean).join(", ")}</>
        ) : (
          <>
            Replying to {sender.name} ({sender.email})
          </>
        )}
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
      {quote !== "" ? (
        <div class="reply-quote-area">
          <button
            type="button"
            class="reply-quote-toggle"
            aria-expanded={quoteShown}
            aria-label={quoteShown ? "Hide quoted text" : "Show quoted text"}
            title={quoteShown ? "Hide quoted text" : "Show quoted text"}
            onClick={() => setQuoteShown(!quoteShown)}
          >
            •••
          </button>
          {quoteShown ? <pre class="reply-quote">{quote}</pre> : null}
        </div>
      ) : null}
      {error ? (
        <div class="reply-error" role="alert">
          {error}
        </div>
      ) : null}
      <div class="reply-buttons">
        {props.onDiscard ? (
          <button type="button" class="compose-discard reply-discard" disabled={sending} onClick={props.onDiscard}>
            Discard
          </button>
        ) : null}
        <button type="button" class="reply-cancel" onClick={props.onClose}>
          Cancel
        </button>
        <button
          ref={sendButton}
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
