// Keeps the app alive while messages wait to be sent: the host is told when
// the first one starts waiting and when the last one has gone, and a quit
// asked for meanwhile sends every waiting message at once.
import { effect, type ReadonlySignal } from "@preact/signals";
import type { Invoke, Listen } from "../bridge/commands";

export interface PendingWork {
  readonly pending: ReadonlySignal<number>;
  /** Finishes the work now; resolves when it has. */
  flush(): Promise<void>;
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
