// Reply drafts that outlive the reader that wrote them. A reply left with
// changes its draft does not hold yet (the thread closed while offline, a send
// that failed after the undo-send wait) is still work a quit must finish, and
// the reader made anew for its thread writes on in the same draft, so no second
// draft is made for it.
import { signal } from "@preact/signals";
import type { DraftSaver } from "../../data/draftSaver";
import type { WorkSet } from "../quitHold";

export interface ReplyDrafts {
  /** Keeps the thread's reply draft, counted as work while it has changes not saved. */
  keep(threadId: string, saver: DraftSaver): void;
  /** The thread's reply draft kept last, handed to a reader; it is no longer kept. */
  take(threadId: string): DraftSaver | undefined;
  /** The threads whose kept reply has changes not saved, oldest first. */
  unsaved(): string[];
  /** Stops every kept draft (the session ends): nothing more is saved. */
  dispose(): void;
}

interface Kept {
  saver: DraftSaver;
  release: () => void;
}

/** `onSent` hears of a kept reply a save found in Sent (its send's answer was lost). */
export function createReplyDrafts(work: Pick<WorkSet, "add">, onSent: (threadId: string) => void = () => {}): ReplyDrafts {
  const kept = new Map<string, Kept[]>();
  const forget = (threadId: string, entry: Kept) => {
    entry.release();
    const rest = (kept.get(threadId) ?? []).filter((other) => other !== entry);
    if (rest.length > 0) kept.set(threadId, rest);
    else kept.delete(threadId);
  };
  return {
    keep(threadId, saver) {
      if (saver.state().sent || kept.get(threadId)?.some((entry) => entry.saver === saver)) return;
      const unsaved = signal(!saver.state().saved);
      const entry: Kept = { saver, release: () => {} };
      const stopListening = saver.listen((state) => {
        unsaved.value = !state.saved;
        if (!state.sent) return;
        forget(threadId, entry);
        onSent(threadId);
      });
      const remove = work.add({ busy: unsaved, flush: () => saver.flush() });
      entry.release = () => {
        stopListening();
        remove();
      };
      kept.set(threadId, [...(kept.get(threadId) ?? []), entry]);
    },
    take(threadId) {
      const entry = kept.get(threadId)?.at(-1);
      if (entry === undefined) return undefined;
      forget(threadId, entry);
      return entry.saver;
    },
    dispose() {
      for (const [threadId, entries] of [...kept]) {
        for (const entry of entries) {
          forget(threadId, entry);
          entry.saver.dispose();
        }
      }
    },
    unsaved: () => [...kept].filter(([, entries]) => entries.some((entry) => !entry.saver.state().saved)).map(([threadId]) => threadId),
  };
}
