// The open thread: a header bar, every shown message in full, and the reply
// box at the foot. A fresh reader is made for every thread the mailbox view
// opens, so reply text and scroll position never leak between threads.
import "./reader.css";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import type { GmailThread } from "../../data/gmail";
import { getSubject } from "../../data/messages";
import { KeyCap } from "../KeyCap";
import { bindCommands } from "../keymap";
import type { Operations } from "../commands/registry";
import type { SendReply } from "../../data/replyFields";
import { ReplyBox } from "../compose/ReplyBox";
import { MessageView } from "./MessageView";
import { lastMessage, shownMessages, type MessageOrder } from "./threadMessages";

export interface ThreadReaderProps {
  threadId: string;
  getThread: (threadId: string, force?: boolean) => Promise<GmailThread>;
  getCachedThread: (threadId: string) => GmailThread | undefined;
  onClose: () => void;
  onArchive: () => void;
  sendReply?: SendReply;
  messageOrder?: MessageOrder | string;
}

const HEADER_KEY_CAP_STYLE = { fontSize: "10px", padding: "1px 5px", minWidth: "16px" };

export function ThreadReader(props: ThreadReaderProps) {
  const { threadId } = props;
  const [thread, setThread] = useState<GmailThread | undefined>(() => props.getCachedThread(threadId));
  const [loading, setLoading] = useState(thread === undefined);
  const [replyOpen, setReplyOpen] = useState(false);
  const [replyText, setReplyText] = useState("");
  const [sending, setSending] = useState(false);
  const messageArea = useRef<HTMLDivElement>(null);
  const alive = useRef(true);
  // Callbacks of the latest render, so the key maps stay bound once per state.
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    alive.current = true;
    if (thread === undefined) {
      props.getThread(threadId).then(
        (answer) => {
          if (!alive.current) return;
          setThread(answer);
          setLoading(false);
        },
        () => {},
      );
    }
    return () => {
      alive.current = false;
    };
  }, []);

  const reload = () => {
    setLoading(true);
    latest.current.getThread(threadId, true).then(
      (answer) => {
        if (!alive.current) return;
        setThread(answer);
        setLoading(false);
      },
      // A failed reload leaves "Loading..." on screen; the keys still work.
      () => {},
    );
  };

  const operations = useMemo<Operations>(
    () => ({
      closeThread: () => latest.current.onClose(),
      archiveFromReader: () => latest.current.onArchive(),
      openReply: () => setReplyOpen(true),
      closeReply: () => setReplyOpen(false),
    }),
    [],
  );
  bindCommands(replyOpen ? "reply" : "reader", operations);

  if (loading || thread === undefined) {
    return (
      <div class="thread-reader" data-thread-id={threadId}>
        <div class="reader-loading">Loading...</div>
      </div>
    );
  }

  const last = lastMessage(thread);
  const shown = shownMessages(thread.messages ?? [], props.messageOrder);

  return (
    <div class="thread-reader" data-thread-id={threadId}>
      <div class="reader-header">
        <button type="button" class="reader-back" aria-label="Back" onClick={() => props.onClose()}>
          ← Back
        </button>
        <h2 class="reader-subject">{last ? getSubject(last) : "(no subject)"}</h2>
        <button type="button" class="reader-action" aria-label="Reply" aria-keyshortcuts="r" onClick={() => setReplyOpen(true)}>
          Reply <KeyCap style={HEADER_KEY_CAP_STYLE}>r</KeyCap>
        </button>
        <button type="button" class="reader-action" aria-label="Archive" aria-keyshortcuts="e" onClick={() => props.onArchive()}>
          Archive <KeyCap style={HEADER_KEY_CAP_STYLE}>e</KeyCap>
        </button>
      </div>
      <div class="reader-messages" ref={messageArea}>
        {shown.map((message) => (
          <MessageView key={message.id} message={message} />
        ))}
        {replyOpen && (
          <ReplyBox
            threadId={threadId}
            lastMessage={last}
            sendReply={props.sendReply}
            text={replyText}
            onTextChange={setReplyText}
            sending={sending}
            onSendingChange={(value) => {
              if (alive.current) setSending(value);
            }}
            onClose={() => setReplyOpen(false)}
            onSent={() => {
              setReplyOpen(false);
              setReplyText("");
              reload();
            }}
            scrollArea={messageArea}
          />
        )}
      </div>
    </div>
  );
}
