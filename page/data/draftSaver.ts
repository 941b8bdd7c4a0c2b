// Keeps one message being written saved as a Gmail draft: 2 s after the last
// change, at once when asked (closing the form), again after a back-off while
// a save gets no answer (offline), and sends it through the draft, so a retry
// after a failed send reuses the same draft and cannot send the message twice.
// Saves run one at a time, the newest content last.
//
// Every save and the send carry one Message-ID, by which the saver finds its
// message again when an answer was lost: a draft made whose answer never came
// is taken up instead of made twice, and a draft gone after a send whose answer
// never came is looked for in Sent. If it is there the message went out; if not,
// the content is saved as a new draft and the send is left to the user, so
// nothing goes twice and nothing typed is lost. A draft gone otherwise (deleted
// on another device) is made anew at the next save.
import { isOffline, RETRY_FIRST_MS, RETRY_MAX_MS } from "./mailAccess";
import { GmailApiError, type DraftRef } from "./mailClient";
import { newMessageId } from "./mime/messageId";
import type { OutgoingMessage } from "./mime/outgoingMessage";

export const DRAFT_SAVE_DELAY_MS = 2000;

/** What a draft holds: the fields typed, and files of any kind. */
export interface DraftContent {
  to: string;
  cc?: string;
  bcc?: string;
  subject: string;
  text: string;
  attachments?: readonly unknown[];
  files?: readonly unknown[];
  /** The Message-ID, angle brackets included; the saver sets it. */
  messageId?: string;
}

export interface DraftService<M extends DraftContent = OutgoingMessage> {
  create(message: M, threadId?: string): Promise<DraftRef>;
  update(id: string, message: M, threadId?: string): Promise<DraftRef>;
  send(id: string, message: M, threadId?: string): Promise<void>;
  remove(id: string): Promise<void>;
  /** Whether a message with this Message-ID is in Sent. */
  findSent(messageId: string): Promise<boolean>;
  /** The id of the draft that holds a message with this Message-ID, if there is one. */
  findSaved(messageId: string): Promise<string | undefined>;
}

/**
 * A send refused because its draft was gone after an earlier send whose answer was lost, and the
 * message was not found in Sent; the content is in a new draft, and the user decides.
 */
export const DRAFT_GONE_TEXT = "Its draft was gone from Gmail and the message was not found in Sent. It is saved as a new draft: check Sent before sending it again.";

export interface DraftState {
  draftId?: string;
  saving: boolean;
  /** The last change is on the service. */
  saved: boolean;
  /** Why the last save failed; the text stays on screen. */
  error?: string;
  /** A save found the message in Sent (its send's answer was lost): it went out, and nothing more is saved. */
  sent?: true;
}

export interface DraftSaverOptions<M extends DraftContent = OutgoingMessage> {
  service: DraftService<M>;
  threadId?: string;
  /** A draft restored from the service. */
  draftId?: string;
  delayMs?: number;
  /** The Message-ID of every save and the send; a new one when not given. */
  messageId?: string;
  onState?: (state: DraftState) => void;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
}

export interface DraftSaver<M extends DraftContent = OutgoingMessage> {
  /** The newest content; saved after the delay. */
  edit(message: M): void;
  /** Saves the newest content now unless it is saved; resolves with the state after. */
  flush(): Promise<DraftState>;
  /** Sends `message` (the newest content unless given) through the draft; rejects with the failure, keeping the draft. */
  send(message?: M): Promise<void>;
  /** Deletes the draft, if one was made (also by a create whose answer was lost); nothing more is saved. */
  discard(): Promise<void>;
  state(): DraftState;
  /** Stops the timer; nothing more is saved. */
  dispose(): void;
  /** Hears every state reported after this; the returned function stops it. */
  listen(onState: (state: DraftState) => void): () => void;
}

function failureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : typeof failure === "string" ? failure : "unknown error";
}

/** The service no longer has the draft (sent, or deleted elsewhere). */
function isGone(failure: unknown): boolean {
  return failure instanceof GmailApiError && failure.status === 404;
}

function isEmpty(message: DraftContent): boolean {
  const files = (message.attachments?.length ?? 0) + (message.files?.length ?? 0);
  return files === 0 && [message.to, message.cc ?? "", message.bcc ?? "", message.subject, message.text].every((field) => field.trim() === "");
}

export function createDraftSaver<M extends DraftContent = OutgoingMessage>(options: DraftSaverOptions<M>): DraftSaver<M> {
  const { service, threadId } = options;
  const delay = options.delayMs ?? DRAFT_SAVE_DELAY_MS;
  const setTimer = options.setTimer ?? ((run, ms) => setTimeout(run, ms));
  const clearTimer = options.clearTimer ?? ((timer) => clearTimeout(timer as ReturnType<typeof setTimeout>));
  const messageId = options.messageId ?? newMessageId();
  const listeners = new Set<(state: DraftState) => void>();
  let draftId = options.draftId;
  let latest: M | undefined;
  let version = 0;
  let savedVersion = 0;
  let saving = false;
  let error: string | undefined;
  let timer: unknown;
  let chain: Promise<void> = Promise.resolve();
  let disposed = false;
  let retryDelay = RETRY_FIRST_MS;
  // A create got no answer: the service may hold the draft all the same.
  let createUnanswered = false;
  // A send of the current draft was made; whether it went out is not known unless it answered.
  let sendTried = false;
  let sent = false;

  const state = (): DraftState => ({
    ...(draftId !== undefined ? { draftId } : {}),
    saving,
    saved: version === savedVersion,
    ...(error !== undefined ? { error } : {}),
    ...(sent ? { sent: true as const } : {}),
  });
  const report = () => {
    const now = state();
    options.onState?.(now);
    for (const listener of [...listeners]) listener(now);
  };
  const stamped = (content: M): M => ({ ...content, messageId });

  const stopTimer = () => {
    if (timer !== undefined) clearTimer(timer);
    timer = undefined;
  };

  // Sent: nothing more to save.
  const wentOut = () => {
    disposed = true;
    draftId = undefined;
    savedVersion = version;
    stopTimer();
  };

  // A new draft, or the one an unanswered create made.
  const create = async (content: M): Promise<string> => {
    if (createUnanswered) {
      const made = await service.findSaved(messageId);
      createUnanswered = false;
      if (made !== undefined) return (await service.update(made, content, threadId)).id;
    }
    try {
      return (await service.create(content, threadId)).id;
    } catch (failure) {
      if (isOffline(failure)) createUnanswered = true;
      throw failure;
    }
  };

  // The draft is gone: after a send of it, it may have gone out.
  const replaceGone = async (content: M): Promise<"sent" | "saved"> => {
    if (sendTried && (await service.findSent(messageId))) {
      wentOut();
      return "sent";
    }
    draftId = undefined;
    sendTried = false;
    draftId = await create(content);
    return "saved";
  };

  const write = async (content: M): Promise<void> => {
    if (draftId === undefined) {
      draftId = await create(content);
      return;
    }
    try {
      draftId = (await service.update(draftId, content, threadId)).id;
    } catch (failure) {
      if (!isGone(failure)) throw failure;
      if ((await replaceGone(content)) === "sent") sent = true;
    }
  };

  const saveNewest = async () => {
    if (sent || version === savedVersion || latest === undefined) return;
    const wanted = version;
    const content = stamped(latest);
    if (draftId === undefined && isEmpty(content)) {
      savedVersion = wanted;
      return;
    }
    saving = true;
    report();
    try {
      await write(content);
      if (!sent) savedVersion = wanted;
      error = undefined;
      retryDelay = RETRY_FIRST_MS;
    } catch (failure) {
      error = failureText(failure);
      if (isOffline(failure)) retryLater();
    } finally {
      saving = false;
      report();
    }
  };

  const queueSave = (): Promise<void> => {
    chain = chain.then(saveNewest);
    return chain;
  };

  // Unless a change has its own save coming already.
  function retryLater(): void {
    if (disposed || timer !== undefined) return;
    timer = setTimer(() => {
      timer = undefined;
      if (!disposed) void queueSave();
    }, retryDelay);
    retryDelay = Math.min(RETRY_MAX_MS, retryDelay * 2);
  }

  const sendThrough = async (content: M): Promise<void> => {
    if (draftId === undefined) draftId = await create(content);
    const triedBefore = sendTried;
    sendTried = true;
    try {
      await service.send(draftId, content, threadId);
    } catch (failure) {
      if (!isGone(failure)) throw failure;
      if ((await replaceGone(content)) === "sent") return;
      // An earlier send of the old draft may have gone out unseen: the user decides.
      if (triedBefore) {
        savedVersion = version;
        report();
        throw new Error(DRAFT_GONE_TEXT);
      }
      sendTried = true;
      await service.send(draftId!, content, threadId);
    }
    wentOut();
  };

  return {
    edit(message) {
      if (disposed) return;
      latest = message;
      version++;
      stopTimer();
      timer = setTimer(() => {
        timer = undefined;
        void queueSave();
      }, delay);
      report();
    },
    async flush() {
      stopTimer();
      await queueSave();
      return state();
    },
    async send(message) {
      stopTimer();
      const content = message ?? latest;
      if (content === undefined) throw new Error("Nothing to send");
      // In line with the saves: one under way finishes first, so the draft's id is known and
      // used once, and a save asked for meanwhile (Escape) waits for the send's outcome.
      const before = chain;
      let sendEnded!: () => void;
      chain = new Promise<void>((resolve) => (sendEnded = resolve));
      try {
        await before;
        // Unless a save found it in Sent already.
        if (!sent) await sendThrough(stamped(content));
      } finally {
        sendEnded();
      }
      report();
    },
    async discard() {
      stopTimer();
      disposed = true;
      await chain;
      // A create that got no answer may have made the draft all the same.
      const id = draftId ?? (createUnanswered ? await service.findSaved(messageId) : undefined);
      draftId = undefined;
      createUnanswered = false;
      if (id !== undefined) await service.remove(id);
    },
    state,
    dispose() {
      disposed = true;
      stopTimer();
    },
    listen(onState) {
      listeners.add(onState);
      return () => listeners.delete(onState);
    },
  };
}
