// Messages held back for a moment after the user sends them, so a send can
// still be taken back. Each one goes when its delay ends, at once when the
// delay is 0, and all of them at once when the app is closing. The hold knows
// nothing of mail: each message brings its own way to send.
import { signal, type ReadonlySignal } from "@preact/signals";

export type HeldOutcome = "sent" | "undone";

export interface HeldSend {
  /** "sent" once the send answered, "undone" when taken back; rejects with the send's failure. */
  readonly outcome: Promise<HeldOutcome>;
  /** Takes the message back while it is still held; false once it has gone (or is going). */
  undo(): boolean;
}

export interface SendHold {
  /** Holds `send` for `delayMs`, then runs it; 0 runs it now. */
  hold(send: () => Promise<void>, delayMs: number): HeldSend;
  /** Sends every held message now; resolves when every send has answered. */
  flush(): Promise<void>;
  /** Messages held or being sent. */
  readonly pending: ReadonlySignal<number>;
  /** Stops the timers of held messages; they are neither sent nor undone. */
  dispose(): void;
}

export interface SendHoldOptions {
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
}

interface Entry {
  timer: unknown;
  go: () => void;
}

export function createSendHold(options: SendHoldOptions = {}): SendHold {
  const setTimer = options.setTimer ?? ((run, ms) => setTimeout(run, ms));
  const clearTimer = options.clearTimer ?? ((timer) => clearTimeout(timer as ReturnType<typeof setTimeout>));
  const pending = signal(0);
  const held = new Set<Entry>();
  const sending = new Set<Promise<unknown>>();

  const hold = (send: () => Promise<void>, delayMs: number): HeldSend => {
    let settle!: { resolve: (outcome: HeldOutcome) => void; reject: (failure: unknown) => void };
    const outcome = new Promise<HeldOutcome>((resolve, reject) => (settle = { resolve, reject }));
    // A failure is the caller's to read; one who does not is no unhandled rejection.
    outcome.catch(() => {});
    pending.value++;
    const entry: Entry = {
      timer: undefined,
      go: () => {
        held.delete(entry);
        clearTimer(entry.timer);
        const running = Promise.resolve().then(send);
        sending.add(running);
        running.then(
          () => settle.resolve("sent"),
          (failure: unknown) => settle.reject(failure),
        );
        void running
          .catch(() => {})
          .finally(() => {
            sending.delete(running);
            pending.value--;
          });
      },
    };
    if (delayMs <= 0) {
      entry.go();
    } else {
      held.add(entry);
      entry.timer = setTimer(entry.go, delayMs);
    }
    return {
      outcome,
      undo: () => {
        if (!held.delete(entry)) return false;
        clearTimer(entry.timer);
        pending.value--;
        settle.resolve("undone");
        return true;
      },
    };
  };

  return {
    hold,
    pending,
    async flush() {
      for (const entry of [...held]) entry.go();
      await Promise.allSettled([...sending]);
    },
    dispose() {
      for (const entry of held) clearTimer(entry.timer);
      held.clear();
    },
  };
}
