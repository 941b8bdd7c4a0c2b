// Keeps the app alive while work would be lost with it (messages waiting to
// be sent, drafts with changes not saved yet): the host is told when the
// first piece starts and when the last has ended, and a quit asked for
// meanwhile finishes every piece at once (sends the messages, saves the drafts).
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

export function holdQuitWhilePending(work: PendingWork, bridge: { invoke: Invoke; listen: Listen }): () => void {
  let holding = false;
  const tell = (hold: boolean) => void bridge.invoke(hold ? "hold_quit" : "release_quit").catch(() => {});
  const stopWatching = effect(() => {
    const busy = work.pending.value > 0;
    if (busy === holding) return;
    holding = busy;
    tell(busy);
  });
  let disposed = false;
  let unlisten: (() => void) | undefined;
  void bridge
    .listen("quit-requested", () => {
      // Released once everything has answered, also when the host's idea of the hold was stale.
      void work.flush().then(() => tell(false));
    })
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
