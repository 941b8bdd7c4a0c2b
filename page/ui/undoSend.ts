// Undo send: a sent message waits for the delay the settings record keeps
// (whole seconds, one of the offered choices) with a "Sending…" toast whose
// undo (z) takes it back. A message that could not be sent after the wait
// comes back on screen with the service's message.
import type { Settings } from "./settingsStore";
import type { SendHold } from "../data/sendHold";
import type { UndoEntry, UndoHistory } from "./triage/undoHistory";
import { sendErrorText } from "./compose/formText";

export const UNDO_SEND_FIELD = "undoSendSeconds";
export const UNDO_SEND_CHOICES = [0, 5, 10, 20, 30] as const;
export const DEFAULT_UNDO_SEND_SECONDS = 5;

export const SENDING_TEXT = "Sending…";
export const SENT_TEXT = "Message sent";
export const SENDING_UNDONE_TEXT = "Sending undone";
export const TOO_LATE_TEXT = "Too late to undo: the message is on its way";
export const NOT_SENT_TEXT = "Couldn't send the message";

/** The stored delay; anything but an offered choice gets the default. */
export function undoSendSeconds(settings: Settings): number {
  const stored = settings[UNDO_SEND_FIELD];
  return UNDO_SEND_CHOICES.some((choice) => choice === stored) ? (stored as number) : DEFAULT_UNDO_SEND_SECONDS;
}

export interface HeldMessage {
  send: () => Promise<void>;
  /** Saves the message as sent, as its draft, while it waits. */
  save: () => void;
  /** Puts the message back on screen: after an undo, or with the failure's text after the wait. */
  reopen: (error?: string) => void;
}

/**
 * Sends a message the user sent. With the delay off it answers with the send
 * itself, as a form waits for it; otherwise at once, the message waiting.
 */
export type HoldSend = (message: HeldMessage) => Promise<void>;

export function createHoldSend(hold: SendHold, history: UndoHistory, delayMs: () => number): HoldSend {
  return async ({ send, save, reopen }) => {
    const delay = delayMs();
    if (delay <= 0) {
      await hold.hold(send, 0).outcome;
      history.tell(SENT_TEXT);
      return;
    }
    save();
    const held = hold.hold(send, delay);
    const entry: UndoEntry = {
      text: SENDING_TEXT,
      toastMs: delay,
      undo: () => {
        if (!held.undo()) return TOO_LATE_TEXT;
        reopen();
        return SENDING_UNDONE_TEXT;
      },
    };
    history.record(entry);
    held.outcome.then(
      (outcome) => {
        if (outcome !== "sent") return;
        history.withdraw(entry);
        history.tell(SENT_TEXT);
      },
      (failure: unknown) => {
        history.withdraw(entry);
        history.tell(NOT_SENT_TEXT);
        reopen(sendErrorText(failure));
      },
    );
  };
}
