// Keeps one message being written saved as a Gmail draft: 2 s after the last
// change, at once when asked (closing the form), again after a back-off while
// a save gets no answer (offline), and sends it through the draft, so a retry
// after a failed send reuses the same draft and cannot send the message twice.
// Saves run one at a time, the newest content last.
import { isOffline, RETRY_FIRST_MS, RETRY_MAX_MS } from "./mailAccess";
import type { DraftRef } from "./mailClient";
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
}

export interface DraftService<M extends DraftContent = OutgoingMessage> {
  create(message: M, threadId?: string): Promise<DraftRef>;
  update(id: string, message: M, threadId?: string): Promise<DraftRef>;
  send(id: string, message: M, threadId?: string): Promise<void>;
  remove(id: string): Promise<void>;
}

export interface DraftState {
  draftId?: string;
  saving: boolean;
  /** The last change is on the service. */
  saved: boolean;
  /** Why the last save failed; the text stays on screen. */
  error?: string;
}

export interface DraftSaverOptions<M extends DraftContent = OutgoingMessage> {
  service: DraftService<M>;
  threadId?: string;
  /** A draft restored from the service. */
  draftId?: string;
  delayMs?: number;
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
  /** Deletes the draft, if one was made. */
  discard(): Promise<void>;
  state(): DraftState;
  /** Stops the timer; nothing more is saved. */
  dispose(): void;
}

function failureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : typeof failure === "string" ? failure : "unknown error";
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

  const state = (): DraftState => ({
    ...(draftId !== undefined ? { draftId } : {}),
    saving,
    saved: version === savedVersion,
    ...(error !== undefined ? { error } : {}),
  });
  const report = () => options.onState?.(state());

  const saveNewest = async () => {
    if (version === savedVersion || latest === undefined) return;
    const wanted = version;
    const content = latest;
    if (draftId === undefined && isEmpty(content)) {
      savedVersion = wanted;
      return;
    }
    saving = true;
    report();
    try {
      const ref = draftId === undefined ? await service.create(content, threadId) : await service.update(draftId, content, threadId);
      draftId = ref.id;
      savedVersion = wanted;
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

  const stopTimer = () => {
    if (timer !== undefined) clearTimer(timer);
    timer = undefined;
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
      // A save under way finishes first, so the draft's id is known and used once.
      await chain;
      if (draftId === undefined) {
        const ref = await service.create(content, threadId);
        draftId = ref.id;
      }
      await service.send(draftId, content, threadId);
      savedVersion = version;
      draftId = undefined;
      disposed = true;
      report();
    },
    async discard() {
      stopTimer();
      disposed = true;
      await chain;
      const id = draftId;
      draftId = undefined;
      if (id !== undefined) await service.remove(id);
    },
    state,
    dispose() {
      disposed = true;
      stopTimer();
    },
  };
}
