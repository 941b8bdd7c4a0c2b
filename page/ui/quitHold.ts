// Keeps the app alive while work would be lost with it (messages waiting to
// be sent, drafts with changes not saved yet): the host is told when the
// first piece starts and when the last has ended, and a quit asked for
// meanwhile finishes every piece at once (sends the messages, saves the drafts).
// The host ends the process once the page releases, or at its bound when the
// page stops renewing it. Work still unfinished after that (a send that failed
// and whose draft could not be saved either: the only copy is on screen) calls
// the quit off, so the window comes back with it.
import { computed, effect, signal, type ReadonlySignal } from "@preact/signals";
import type { Invoke, Listen } from "../bridge/commands";

export interface PendingWork {
  readonly pending: ReadonlySignal<number>;
  /** Finishes the work now; resolves when it has. */
  flush(): Promise<void>;
}

export interface WorkPiece {
  /** How much of it is under way (a count, or whether there is any). */
  busy: ReadonlySignal<number | boolean>;
  /** Finishes it now. */
  flush: () => Promise<unknown> | undefined;
}

export interface WorkSet extends PendingWork {
  /** Counts the piece in until the returned function takes it out. */
  add(piece: WorkPiece): () => void;
  /** Counts in work already under way until it settles. */
  track(work: Promise<unknown>): void;
}

export function createWorkSet(): WorkSet {
  const pieces = signal<readonly WorkPiece[]>([]);
  const pending = computed(() => pieces.value.reduce((sum, piece) => sum + Number(piece.busy.value), 0));
  const add = (piece: WorkPiece) => {
    pieces.value = [...pieces.peek(), piece];
    return () => {
      pieces.value = pieces.peek().filter((other) => other !== piece);
    };
  };
  return {
    pending,
    add,
    track(work) {
      const remove = add({ busy: signal(true), flush: () => work });
      void work.catch(() => {}).finally(remove);
    },
    async flush() {
      await Promise.allSettled(pieces.peek().map((piece) => Promise.resolve().then(piece.flush)));
    },
  };
}

/** How often a page finishing for a quit renews the host's bound (10 s). */
export const QUIT_WAIT_RENEW_MS = 4000;

/** `onCalledOff` runs when a quit is called off, to show the work that kept it. */
export function holdQuitWhilePending(work: PendingWork, bridge: { invoke: Invoke; listen: Listen }, onCalledOff: () => void = () => {}): () => void {
  let holding = false;
  const tell = (hold: boolean) => void bridge.invoke(hold ? "hold_quit" : "release_quit").catch(() => {});
  const stopWatching = effect(() => {
    const busy = work.pending.value > 0;
    if (busy === holding) return;
    holding = busy;
    tell(busy);
  });
  const finishForQuit = async () => {
    // A send's answer may take longer than the host's bound (a slow link, a large message).
    const renew = setInterval(() => void bridge.invoke("extend_quit_wait").catch(() => {}), QUIT_WAIT_RENEW_MS);
    try {
      await work.flush();
      // A failed send puts its message back with its draft; that draft gets one more save.
      if (work.pending.peek() > 0) await work.flush();
    } finally {
      clearInterval(renew);
    }
    // Released once everything has answered, also when the host's idea of the hold was stale.
    if (work.pending.peek() === 0) {
      tell(false);
      return;
    }
    void bridge.invoke("resume_after_quit").catch(() => {});
    onCalledOff();
  };
  let disposed = false;
  let unlisten: (() => void) | undefined;
  void bridge
    .listen("quit-requested", () => void finishForQuit())
    .then((off) => {
      if (disposed) off();
      else unlisten = off;
    });
  return () => {
    disposed = true;
    stopWatching();
    unlisten?.();
    if (holding) tell(false);
  };
}
