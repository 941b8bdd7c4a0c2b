// The open thread: a header bar, every shown message in full, and the reply
// box at the foot. A fresh reader is made for every thread the mailbox view
// opens, so reply text and scroll position never leak between threads.
import "./reader.css";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { GmailMessage, GmailThread } from "../../data/gmail";
import type { ThreadPreviewWish } from "../../data/threadListStore";
import type { ThreadPreview } from "../../data/threadPreview";
import { FIRST_PART_READS, LARGE_BODY_CHARS } from "./largeBody";
import { getSubject, parseSender } from "../../data/messages";
import { plainTextOf, replyQuote, withQuote } from "../../data/quoting";
import { createDraftSaver, type DraftSaver, type DraftService, type DraftState } from "../../data/draftSaver";
import { newMessageId } from "../../data/mime/messageId";
import type { ComposeFields } from "../../data/forward";
import { draftFields } from "../../data/draftFields";
import type { ReplyFields } from "../../data/replyFields";
import { KeyCap } from "../KeyCap";
import { deriveReply, deriveReplyAll, type SendReply } from "../../data/replyFields";
import { answeredMessage, type OwnAddresses } from "../../data/recipients";
import type { ReaderActions } from "../mailboxModel";
import type { HoldSend } from "../undoSend";
import type { WorkSet } from "../quitHold";
import { batch, signal } from "@preact/signals";
import { ReplyBox } from "../compose/ReplyBox";
import { isBlank, sendErrorText } from "../compose/formText";
import type { ReplyDrafts } from "./replyDrafts";
import { isSpam, remoteContentFor, type RemoteImagesChoice } from "../remoteImages";
import { failureText } from "../../data/mailAccess";
import { MessageView } from "./MessageView";
import { ReaderStatusContext, type ReaderStatus } from "./readerStatus";
import { lastMessage, shownMessages, type MessageOrder } from "./threadMessages";

export interface ThreadReaderProps {
  threadId: string;
  getThread: (threadId: string, force?: boolean, preview?: ThreadPreviewWish) => Promise<GmailThread>;
  getCachedThread: (threadId: string) => GmailThread | undefined;
  /** Whether a cached copy is older than its row (a message arrived since); it then shows only until the fresh one. */
  isStale?: (thread: GmailThread) => boolean;
  onClose: () => void;
  onArchive: () => void;
  /** The reply box shows, answering all when `replyAll`; the mailbox view keeps both, so its keys know at once. */
  replyOpen: boolean;
  replyAll: boolean;
  onOpenReply: (all: boolean) => void;
  onCloseReply: () => void;
  /** Receives the scrolling message area, for the reader's scroll keys. */
  onMessageArea?: (element: HTMLElement | null) => void;
  sendReply?: SendReply;
  messageOrder?: MessageOrder | string;
  /** The user's addresses; their messages are not the ones answered. */
  ownAddresses?: OwnAddresses;
  /** Opens the compose form forwarding the message. */
  onForward?: (message: GmailMessage) => void;
  /**
   * Hears that a forward waits for the rest of the mail, with the function that
   * gives it up; null once the wait is over (the form opens, the read failed,
   * the reader goes).
   */
  onForwardAwaited?: (giveUp: (() => void) | null) => void;
  /** Hears the thread's actions the palette offers while the reader shows, and null when it goes. */
  onActions?: (actions: ReaderActions | null) => void;
  /** The remote-images setting; "ask" when not given. */
  remoteImages?: RemoteImagesChoice;
  /** Addresses whose mail shows remote images without asking. */
  allowedSenders?: readonly string[];
  /** "Always show from <sender>": keeps the address in the settings. */
  onAllowSender?: (email: string) => void;
  /** Gmail drafts: the reply is saved as one while it is written, and sent through it. */
  drafts?: DraftService;
  findDraft?: (messageId: string) => Promise<string | undefined>;
  /** Reply texts of this session by thread, so a reader made anew finds its text. */
  replyMemory?: Map<string, ReplyMemory>;
  /** A thread that is only a draft opens in the compose form. */
  onEditDraft?: (fields: ComposeFields, draftId: string) => void;
  /** Sends a reply through the undo-send delay; without it a reply goes at once. */
  holdSend?: HoldSend;
  /** Puts an undone or failed reply back in this thread's box. */
  onReopenReply?: (threadId: string, memory: ReplyMemory, all: boolean) => void;
  /** Where a reply with changes not saved yet is counted, so that a quit saves it first. */
  quitWork?: Pick<WorkSet, "add" | "track">;
  /** Where the reply's draft stays when the reader goes (or a send fails), for the next reader of the thread. */
  replyDrafts?: ReplyDrafts;
  /** Hears the deletion of a draft discarded, and whether there was anything to discard (for its toast). */
  onDiscardDraft?: (removal: Promise<void>, tell: boolean) => void;
  /** A save found the reply in Sent (its send's answer was lost). */
  onSentUnseen?: () => void;
  /** A reply's send failed after its box closed; it is put back in its box (`onReopenReply`). */
  onReplyNotSent?: () => void;
}

export interface ReplyMemory {
  text: string;
  draftId?: string;
  /** Why the reply could not be sent, shown once in the box. */
  error?: string;
}

const isDraft = (message: GmailMessage) => message.labelIds?.includes("DRAFT") ?? false;

const NO_SENDERS: readonly string[] = [];
/** The longest a preview's first screen is waited for before what it still needs is read. */
const DRAWN_AT_MOST_MS = 1_000;

/** A large thread's first screen: the thread, and the starts of its bodies read only so far, by message. */
interface ShownPreview {
  thread: GmailThread;
  starts: ThreadPreview["starts"];
}

/** The whole thread behind a preview: not asked for, on its way, or failed with its text. */
type RestState = { kind: "unasked" } | { kind: "loading" } | { kind: "failed"; text: string };
const REST_UNASKED: RestState = { kind: "unasked" };
const REST_LOADING: RestState = { kind: "loading" };

/** What the reader says when a thread could not be read, on its own or behind a preview. */
const loadFailure = (text: string) => `Couldn't load this thread — ${text}`;

/** The reader's foot while the whole thread behind a preview is read for an action, or after that failed. */
function RestFoot({ rest, onRetry }: { rest: RestState; onRetry: () => void }) {
  if (rest.kind === "loading") {
    return (
      <div class="reader-rest" role="status">
        Loading...
      </div>
    );
  }
  if (rest.kind !== "failed") return null;
  return (
    <div class="reader-rest" role="alert">
      <span class="reader-failed-text">{loadFailure(rest.text)}</span>
      <button type="button" class="reader-action" onClick={onRetry}>
        Retry
      </button>
    </div>
  );
}

function shownPreview(preview: ThreadPreview): ShownPreview {
  return { thread: preview.thread, starts: preview.starts };
}


const HEADER_KEY_CAP_STYLE = { fontSize: "10px", padding: "1px 5px", minWidth: "16px" };

export function ThreadReader(props: ThreadReaderProps) {
  const { threadId } = props;
  const [cached] = useState(() => props.getCachedThread(threadId));
  const [thread, setThread] = useState<GmailThread | undefined>(cached);
  const [loading, setLoading] = useState(thread === undefined);
  const [preview, setPreview] = useState<ShownPreview | undefined>(undefined);
  const { replyOpen, replyAll } = props;
  const [loadError, setLoadError] = useState<string | null>(null);
  const remembered = props.replyMemory?.get(threadId);
  const [replyText, setReplyText] = useState(remembered?.text ?? "");
  const [replyError, setReplyError] = useState(remembered?.error);
  const saver = useRef<DraftSaver | null>(null);
  const restoredDraftId = useRef<string | undefined>(remembered?.draftId);
  const [sending, setSending] = useState(false);
  // Puts the reply being sent back in its box, with the failure's text.
  const reopenUnsent = useRef<((error: string) => void) | null>(null);
  // Messages whose remote images the user showed in this reader.
  const [shownRemote, setShownRemote] = useState<ReadonlySet<string>>(() => new Set());
  const [linkStatus, setLinkStatus] = useState<string | null>(null);
  const status = useMemo<ReaderStatus>(() => ({ show: setLinkStatus }), []);
  const messageArea = useRef<HTMLDivElement | null>(null);
  const alive = useRef(true);
  // Callbacks of the latest render, so the key maps stay bound once per state.
  const latest = useRef(props);
  latest.current = props;
  // The ids of the messages on screen outside Spam, for the "Show images" key.
  const shownIds = useRef<readonly string[]>([]);

  // True while the reply has changes its draft does not hold yet.
  const unsaved = useMemo(() => signal(false), []);
  const stopHearing = useRef<(() => void) | undefined>(undefined);
  // The reply's draft: its state is the reader's while it is the one written.
  const writeWith = (made: DraftSaver) => {
    stopHearing.current?.();
    saver.current = made;
    const hear = (state: DraftState) => {
      if (saver.current !== made) return;
      if (state.draftId !== undefined) restoredDraftId.current = state.draftId;
      unsaved.value = !state.saved;
      if (state.sent) sentUnseen();
    };
    stopHearing.current = made.listen(hear);
    hear(made.state());
  };
  // A save found the reply in Sent: its send went out though its answer was lost.
  const sentUnseen = () => {
    saver.current = null;
    unsaved.value = false;
    restoredDraftId.current = undefined;
    latest.current.replyMemory?.delete(threadId);
    latest.current.onSentUnseen?.();
    if (!alive.current) return;
    setReplyText("");
    setReplyError(undefined);
    latest.current.onCloseReply();
    reload();
  };
  // The hand-overs are batched: a quit waiting for the work must never see it drop to none between them.
  useLayoutEffect(() => {
    let remove: (() => void) | undefined;
    batch(() => {
      const kept = props.replyDrafts?.take(threadId);
      if (kept !== undefined) writeWith(kept);
      remove = props.quitWork?.add({ busy: unsaved, flush: () => saver.current?.flush() });
    });
    return () =>
      batch(() => {
        stopHearing.current?.();
        // Leaving the thread saves what was typed since the last save; the draft stays for the next reader.
        const current = saver.current;
        const flushing = current?.flush();
        if (current && latest.current.replyDrafts) latest.current.replyDrafts.keep(threadId, current);
        else if (flushing && unsaved.peek()) props.quitWork?.track(flushing);
        remove?.();
      });
  }, []);

  // A draft of the thread's own, from an earlier session, gives back its text.
  const restoredFrom = useRef<string | undefined>(undefined);
  useEffect(() => {
    if (!thread || restoredFrom.current === thread.id) return;
    // A copy older than its row may hold a draft saved over since, whose text is not the draft's
    // any more: the fresh copy, on its way, is the one restored.
    if (thread === cached && props.isStale?.(thread)) return;
    restoredFrom.current = thread.id;
    const messages = thread.messages ?? [];
    const draft = [...messages].reverse().find(isDraft);
    if (!draft || !props.findDraft) return;
    const sent = messages.filter((message) => !isDraft(message));
    void props.findDraft(draft.id).then((draftId) => {
      if (!alive.current || draftId === undefined) return;
      if (sent.length === 0) {
        latest.current.onEditDraft?.(draftFields(draft), draftId);
        return;
      }
      if (saver.current !== null || remembered !== undefined) return;
      const answered = answeredMessage(sent, latest.current.ownAddresses ?? []);
      const quote = answered ? `\n\n${replyQuote(answered)}` : "";
      const body = plainTextOf(draft);
      restoredDraftId.current = draftId;
      setReplyText(quote !== "" && body.endsWith(quote) ? body.slice(0, -quote.length) : body);
    });
  }, [thread]);

  // Settles the preview's wish for the rest: true once an action needs the whole thread.
  const restWanted = useRef<((wanted: boolean) => void) | null>(null);
  const [rest, setRest] = useState<RestState>(REST_UNASKED);
  const restNow = useRef(rest);
  restNow.current = rest;
  // Asked once: a second action while the rest is on its way waits for the same answer; after a failure it tries again.
  const wantRest = () => {
    const resolve = restWanted.current;
    if (resolve) {
      restWanted.current = null;
      setRest(REST_LOADING);
      resolve(true);
    } else if (restNow.current.kind === "failed") {
      loadWhole();
    }
  };
  const previewing = preview !== undefined;
  // Settles the preview's wish for its first screen drawn: its mail frame loaded, or the next frame for text.
  const previewDrawn = useRef<(() => void) | null>(null);
  useEffect(() => {
    const area = messageArea.current;
    if (!previewing || !previewDrawn.current || !area) return undefined;
    const drawn = () => {
      previewDrawn.current?.();
      previewDrawn.current = null;
    };
    // A frame that never loads (refused by the host) holds nothing back for long.
    const bound = setTimeout(drawn, DRAWN_AT_MOST_MS);
    let nextFrame = 0;
    if (area.querySelector("iframe, .message-frame-pending")) area.addEventListener("load", drawn, { capture: true, once: true });
    else nextFrame = requestAnimationFrame(drawn);
    return () => {
      clearTimeout(bound);
      cancelAnimationFrame(nextFrame);
      area.removeEventListener("load", drawn, { capture: true });
    };
  }, [previewing]);
  const previewingNow = useRef(previewing);
  previewingNow.current = previewing;
  // Counts the loads, so that the answer of one a later load replaced is dropped.
  const loads = useRef(0);

  const settle = (answer: Promise<GmailThread>, hasCopy: boolean) => {
    const generation = ++loads.current;
    const current = () => alive.current && generation === loads.current;
    answer.then(
      (whole) => {
        if (!current()) return;
        setThread(whole);
        setPreview(undefined);
        setLoading(false);
        setRest(REST_UNASKED);
      },
      (failure: unknown) => {
        if (!current() || hasCopy) return;
        const text = failureText(failure) || "Failed to load";
        // A preview on screen stays there; its rest failed, and the action that wants it can be tried again.
        if (previewingNow.current) {
          setRest({ kind: "failed", text });
          return;
        }
        setPreview(undefined);
        setLoadError(text);
      },
    );
  };

  // The whole thread again after its read behind a preview failed.
  const loadWhole = () => {
    setRest(REST_LOADING);
    settle(latest.current.getThread(threadId, true), false);
  };

  // Fetches the thread; a failure shows its text with Retry unless a copy is on screen.
  // Without a copy on screen, a large message may show its first screen, and read the rest when asked.
  const load = (force: boolean, hasCopy: boolean) => {
    if (!hasCopy) setLoading(true);
    setLoadError(null);
    setRest(REST_UNASKED);
    restWanted.current?.(false);
    restWanted.current = null;
    const wish: ThreadPreviewWish | undefined = hasCopy
      ? undefined
      : {
          exactChars: FIRST_PART_READS,
          longerThan: LARGE_BODY_CHARS,
          rest: new Promise<boolean>((resolve) => (restWanted.current = resolve)),
          drawn: new Promise<void>((resolve) => (previewDrawn.current = resolve)),
          show: (early) => {
            if (!alive.current) return;
            previewingNow.current = true;
            setPreview(shownPreview(early));
          },
        };
    settle(latest.current.getThread(threadId, force || undefined, wish), hasCopy);
  };

  // Asked for before the reader's first frame is painted, not after it: a thread that
  // is not at hand waits for the network, which should start at once.
  useLayoutEffect(() => {
    alive.current = true;
    if (cached === undefined || props.isStale?.(cached)) load(false, cached !== undefined);
    return () => {
      alive.current = false;
      restWanted.current?.(false);
    };
  }, []);

  const reload = () => load(true, false);
  // Shift+N: the thread fetched anew, with what is on screen kept until it comes.
  const loadNow = useRef(load);
  loadNow.current = load;


  const latestThread = useRef(thread);
  latestThread.current = thread;
  const openReply = (all: boolean) => latest.current.onOpenReply(all);
  // Forward asked for on a preview acts once the whole thread is in; the keys typed
  // meanwhile wait for its form.
  const forwardWanted = useRef(false);
  const endForwardWait = () => {
    if (forwardWanted.current) latest.current.onForwardAwaited?.(null);
  };
  const forward = () => {
    const current = latestThread.current;
    if (!current && previewingNow.current) {
      forwardWanted.current = true;
      latest.current.onForwardAwaited?.(() => (forwardWanted.current = false));
      wantRest();
      return;
    }
    const message = current ? answeredMessage(current.messages ?? [], latest.current.ownAddresses ?? []) : undefined;
    if (message) latest.current.onForward?.(message);
  };
  useEffect(() => {
    if (!thread || !forwardWanted.current) return;
    endForwardWait();
    forwardWanted.current = false;
    forward();
  }, [thread]);
  // The rest could not be read: the keys typed for the form go back to the reader.
  useEffect(() => {
    if (rest.kind === "failed") endForwardWait();
  }, [rest]);
  useLayoutEffect(() => endForwardWait, []);
  // The reply quotes the whole message: a reply asked for on a preview reads the rest.
  useEffect(() => {
    if (replyOpen && previewing) wantRest();
  }, [replyOpen, previewing]);
  const showImages = (ids: readonly string[]) =>
    setShownRemote((shown) => (ids.every((id) => shown.has(id)) ? shown : new Set([...shown, ...ids])));

  // However the box closes unsent (Escape through the page's key owner, Cancel), its draft is written.
  const wasOpen = useRef(replyOpen);
  const sent = useRef(false);
  useEffect(() => {
    if (wasOpen.current && !replyOpen && !sent.current) void saver.current?.flush();
    if (!replyOpen) sent.current = false;
    wasOpen.current = replyOpen;
  }, [replyOpen]);
  // Handed over as the reader mounts, so a key right after the one that opened it finds them.
  useLayoutEffect(() => {
    latest.current.onActions?.({
      replyAll: () => openReply(true),
      forward,
      showImages: () => showImages(shownIds.current),
      saveReply: () => void saver.current?.flush(),
      update: () => loadNow.current(true, latestThread.current !== null && latestThread.current !== undefined),
    });
    return () => latest.current.onActions?.(null);
  }, []);
  const setMessageArea = (element: HTMLDivElement | null) => {
    messageArea.current = element;
    latest.current.onMessageArea?.(element);
  };

  if (loadError !== null) {
    return (
      <div class="thread-reader" data-thread-id={threadId}>
        <div class="reader-failed" role="alert">
          <div class="reader-failed-text">{loadFailure(loadError)}</div>
          <div class="reader-failed-buttons">
            <button type="button" class="reader-action" onClick={() => props.onClose()}>
              ← Back
            </button>
            <button type="button" class="reader-action" onClick={() => load(true, false)}>
              Retry
            </button>
          </div>
        </div>
      </div>
    );
  }

  // The preview draws as the whole thread would, with its body's first part; until the
  // thread is whole, the reply box and the actions that need the whole body wait.
  const early = loading || thread === undefined ? preview : undefined;
  if (early === undefined && (loading || thread === undefined)) {
    return (
      <div class="thread-reader" data-thread-id={threadId}>
        <div class="reader-loading">Loading...</div>
      </div>
    );
  }
  const drawn = early?.thread ?? thread!;

  const last = lastMessage(drawn);
  const own = props.ownAddresses ?? [];
  const answered = answeredMessage((drawn.messages ?? []).filter((message) => !isDraft(message)), own);
  const reply = answered ? (replyAll ? deriveReplyAll(answered, own) : deriveReply(answered, own)) : undefined;
  const shown = shownMessages((drawn.messages ?? []).filter((message) => !isDraft(message)), props.messageOrder);

  const replyDraft = (): DraftSaver | null => {
    if (!props.drafts) return null;
    if (saver.current !== null) return saver.current;
    const made: DraftSaver = createDraftSaver({
      service: props.drafts,
      threadId,
      ...(restoredDraftId.current !== undefined ? { draftId: restoredDraftId.current } : {}),
      messageId: newMessageId(own[0]),
    });
    writeWith(made);
    return made;
  };
  // A send that failed with no box to show it (undo send off, the box closed meanwhile): told, and put back.
  const failedClosed = (failure: unknown) => {
    latest.current.onReplyNotSent?.();
    reopenUnsent.current?.(sendErrorText(failure));
  };
  // Discard: the reply goes with its draft, also one restored and not edited; a quit no longer waits for it.
  const discardReply = () => {
    const tell = !isBlank(replyText) || restoredDraftId.current !== undefined || saver.current?.state().draftId !== undefined;
    const held = saver.current ?? (restoredDraftId.current !== undefined ? replyDraft() : null);
    stopHearing.current?.();
    stopHearing.current = undefined;
    saver.current = null;
    unsaved.value = false;
    restoredDraftId.current = undefined;
    props.replyMemory?.delete(threadId);
    setReplyText("");
    setReplyError(undefined);
    props.onCloseReply();
    if (held === null) return;
    const removal = held.discard();
    if (props.onDiscardDraft) props.onDiscardDraft(removal, tell);
    else removal.catch(() => {});
  };
  const replyContent = (fields: ReplyFields, text: string) => ({ ...fields, text: withQuote(text, answered ? replyQuote(answered) : "") });
  const onReplyText = (text: string) => {
    setReplyText(text);
    props.replyMemory?.set(threadId, { text, ...(restoredDraftId.current !== undefined ? { draftId: restoredDraftId.current } : {}) });
    if (reply) replyDraft()?.edit(replyContent(reply, text));
  };
  const draftSender: SendReply | undefined = props.drafts
    ? async (_threadId, fields, body) => {
        const held = replyDraft()!;
        const content = { ...fields, text: body };
        const typed = replyText;
        const all = replyAll;
        const hold = props.holdSend ?? ((message) => message.send());
        const reopen = (error?: string) => {
          // Not sent: its draft is kept (and counted by a quit) until a reader of the thread takes it.
          latest.current.replyDrafts?.keep(threadId, held);
          const draftId = held.state().draftId;
          const memory = { text: typed, ...(draftId !== undefined ? { draftId } : {}), ...(error !== undefined ? { error } : {}) };
          latest.current.onReopenReply?.(threadId, memory, all);
        };
        reopenUnsent.current = reopen;
        await hold({
          send: async () => {
            await held.send(content);
            if (alive.current) reload();
          },
          save: () => {
            held.edit(content);
            void held.flush();
          },
          reopen,
        });
        // Sent, or waiting to be: a new reply in this thread starts a draft of its own.
        saver.current = null;
        unsaved.value = false;
        restoredDraftId.current = undefined;
        props.replyMemory?.delete(threadId);
      }
    : props.sendReply;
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
        <div class="reader-messages" ref={setMessageArea}>
          {shown.map((message) => (
            <MessageView
              key={message.id}
              message={message}
              remote={remoteContentFor(message, parseSender(message).email, policy, shownRemote.has(message.id))}
              spam={isSpam(message)}
              onShowImages={() => showImages([message.id])}
              onAlwaysShow={props.onAllowSender}
              {...(early?.starts.has(message.id) ? { starts: early.starts.get(message.id), onWantWhole: wantRest, wholeLoading: rest.kind === "loading" } : {})}
            />
          ))}
          {replyOpen && early === undefined && (
            <ReplyBox
              threadId={threadId}
              key={replyAll ? "all" : "sender"}
              answered={answered}
              reply={reply}
              replyAll={replyAll}
              sendReply={draftSender}
              initialError={replyError}
              text={replyText}
              onTextChange={onReplyText}
              sending={sending}
              onSendingChange={(value) => {
                if (alive.current) setSending(value);
              }}
              onClose={() => {
                setReplyError(undefined);
                props.onCloseReply();
              }}
              onSent={() => {
                sent.current = true;
                setReplyError(undefined);
                latest.current.onCloseReply();
                setReplyText("");
                reload();
              }}
              onDiscard={discardReply}
              onFailedClosed={failedClosed}
              scrollArea={messageArea}
            />
          )}
        </div>
        {early !== undefined && <RestFoot rest={rest} onRetry={loadWhole} />}
        {linkStatus !== null && <div class="reader-status">{linkStatus}</div>}
      </div>
    </ReaderStatusContext.Provider>
  );
}
