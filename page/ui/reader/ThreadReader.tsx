// The open thread: a header bar, every shown message in full, and the reply
// box at the foot. A fresh reader is made for every thread the mailbox view
// opens, so reply text and scroll position never leak between threads.
import "./reader.css";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import type { GmailMessage, GmailThread } from "../../data/gmail";
import { getSubject, parseSender } from "../../data/messages";
import { KeyCap } from "../KeyCap";
import { bindCommands } from "../keymap";
import type { Operations } from "../commands/registry";
import { deriveReply, deriveReplyAll, type SendReply } from "../../data/replyFields";
import { answeredMessage, type OwnAddresses } from "../../data/recipients";
import type { ReaderActions } from "../mailboxModel";
import { ReplyBox } from "../compose/ReplyBox";
import { isSpam, remoteContentFor, type RemoteImagesChoice } from "../remoteImages";
import { MessageView } from "./MessageView";
import { ReaderStatusContext, type ReaderStatus } from "./readerStatus";
import { lastMessage, shownMessages, type MessageOrder } from "./threadMessages";

export interface ThreadReaderProps {
  threadId: string;
  getThread: (threadId: string, force?: boolean) => Promise<GmailThread>;
  getCachedThread: (threadId: string) => GmailThread | undefined;
  onClose: () => void;
  onArchive: () => void;
  sendReply?: SendReply;
  messageOrder?: MessageOrder | string;
  /** The user's addresses; their messages are not the ones answered. */
  ownAddresses?: OwnAddresses;
  /** Opens the compose form forwarding the message. */
  onForward?: (message: GmailMessage) => void;
  /** Hears the thread's actions the palette offers while the reader shows, and null when it goes. */
  onActions?: (actions: ReaderActions | null) => void;
  /** The remote-images setting; "ask" when not given. */
  remoteImages?: RemoteImagesChoice;
  /** Addresses whose mail shows remote images without asking. */
  allowedSenders?: readonly string[];
  /** "Always show from <sender>": keeps the address in the settings. */
  onAllowSender?: (email: string) => void;
}

const NO_SENDERS: readonly string[] = [];


const HEADER_KEY_CAP_STYLE = { fontSize: "10px", padding: "1px 5px", minWidth: "16px" };

export function ThreadReader(props: ThreadReaderProps) {
  const { threadId } = props;
  const [thread, setThread] = useState<GmailThread | undefined>(() => props.getCachedThread(threadId));
  const [loading, setLoading] = useState(thread === undefined);
  const [replyOpen, setReplyOpen] = useState(false);
  const [replyAll, setReplyAll] = useState(false);
  const [replyText, setReplyText] = useState("");
  const [sending, setSending] = useState(false);
  // Messages whose remote images the user showed in this reader.
  const [shownRemote, setShownRemote] = useState<ReadonlySet<string>>(() => new Set());
  const [linkStatus, setLinkStatus] = useState<string | null>(null);
  const status = useMemo<ReaderStatus>(() => ({ show: setLinkStatus }), []);
  const messageArea = useRef<HTMLDivElement>(null);
  const alive = useRef(true);
  // Callbacks of the latest render, so the key maps stay bound once per state.
  const latest = useRef(props);
  latest.current = props;
  // The ids of the messages on screen outside Spam, for the "Show images" key.
  const shownIds = useRef<readonly string[]>([]);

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

  const latestThread = useRef(thread);
  latestThread.current = thread;
  const openReply = (all: boolean) => {
    setReplyAll(all);
    setReplyOpen(true);
  };
  const forward = () => {
    const current = latestThread.current;
    const message = current ? answeredMessage(current.messages ?? [], latest.current.ownAddresses ?? []) : undefined;
    if (message) latest.current.onForward?.(message);
  };
  const showImages = (ids: readonly string[]) =>
    setShownRemote((shown) => (ids.every((id) => shown.has(id)) ? shown : new Set([...shown, ...ids])));

  const operations = useMemo<Operations>(
    () => ({
      closeThread: () => latest.current.onClose(),
      archiveFromReader: () => latest.current.onArchive(),
      openReply: () => openReply(false),
      openReplyAll: () => openReply(true),
      forward: () => forward(),
      closeReply: () => setReplyOpen(false),
      showImages: () => showImages(shownIds.current),
    }),
    [],
  );
  useEffect(() => {
    latest.current.onActions?.({ replyAll: () => openReply(true), forward });
    return () => latest.current.onActions?.(null);
  }, []);
  bindCommands(replyOpen ? "reply" : "reader", operations);

  if (loading || thread === undefined) {
    return (
      <div class="thread-reader" data-thread-id={threadId}>
        <div class="reader-loading">Loading...</div>
      </div>
    );
  }

  const last = lastMessage(thread);
  const own = props.ownAddresses ?? [];
  const answered = answeredMessage(thread.messages ?? [], own);
  const reply = answered ? (replyAll ? deriveReplyAll(answered, own) : deriveReply(answered, own)) : undefined;
  const shown = shownMessages(thread.messages ?? [], props.messageOrder);
  shownIds.current = shown.filter((message) => !isSpam(message)).map((message) => message.id);
  const policy = { choice: props.remoteImages ?? "ask", allowedSenders: props.allowedSenders ?? NO_SENDERS };

  return (
    <ReaderStatusContext.Provider value={status}>
      <div class="thread-reader" data-thread-id={threadId}>
        <div class="reader-header">
          <button type="button" class="reader-back" aria-label="Back" onClick={() => props.onClose()}>
            ← Back
          </button>
          <h2 class="reader-subject">{last ? getSubject(last) : "(no subject)"}</h2>
          <button type="button" class="reader-action" aria-label="Reply" aria-keyshortcuts="r" onClick={() => openReply(false)}>
            Reply <KeyCap style={HEADER_KEY_CAP_STYLE}>r</KeyCap>
          </button>
          <button type="button" class="reader-action" aria-label="Reply all" aria-keyshortcuts="a" onClick={() => openReply(true)}>
            Reply all <KeyCap style={HEADER_KEY_CAP_STYLE}>a</KeyCap>
          </button>
          {props.onForward ? (
            <button type="button" class="reader-action" aria-label="Forward" aria-keyshortcuts="f" onClick={forward}>
              Forward <KeyCap style={HEADER_KEY_CAP_STYLE}>f</KeyCap>
            </button>
          ) : null}
          <button type="button" class="reader-action" aria-label="Archive" aria-keyshortcuts="e" onClick={() => props.onArchive()}>
            Archive <KeyCap style={HEADER_KEY_CAP_STYLE}>e</KeyCap>
          </button>
        </div>
        <div class="reader-messages" ref={messageArea}>
          {shown.map((message) => (
            <MessageView
              key={message.id}
              message={message}
              remote={remoteContentFor(message, parseSender(message).email, policy, shownRemote.has(message.id))}
              spam={isSpam(message)}
              onShowImages={() => showImages([message.id])}
              onAlwaysShow={props.onAllowSender}
            />
          ))}
          {replyOpen && (
            <ReplyBox
              threadId={threadId}
              key={replyAll ? "all" : "sender"}
              answered={answered}
              reply={reply}
              replyAll={replyAll}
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
        {linkStatus !== null && <div class="reader-status">{linkStatus}</div>}
      </div>
    </ReaderStatusContext.Provider>
  );
}
