// The changes the user can take back with `z`, newest last, and the toast
// that tells of the latest one. The history keeps no mail logic: each entry
// brings its own way back.
import { signal, type ReadonlySignal } from "@preact/signals";

export interface UndoEntry {
  /** What the toast says of the change: "Archived", "3 conversations moved to Receipts". */
  text: string;
  /**
   * Takes the change back; resolves to the text the toast then shows. It runs
   * also for a change that failed, which then says so rather than undo.
   */
  undo: () => Promise<string> | string;
  /** How long its toast shows; TOAST_MS unless given (a held message's toast lasts as long as the hold). */
  toastMs?: number;
}

export interface Toast {
  /** Tells one toast from the next with the same text. */
  id: number;
  text: string;
  /** The toast offers "Undo". */
  undoable: boolean;
}

export interface UndoHistory {
  readonly toast: ReadonlySignal<Toast | null>;
  /** Records a change and shows its toast. */
  record(entry: UndoEntry): void;
  /** Shows a toast without an undo (an undo's outcome, a failure). */
  tell(text: string): void;
  /** Forgets an entry that can no longer be taken back, and its toast if it shows. */
  withdraw(entry: UndoEntry): void;
  /** Takes back the newest change not yet taken back; says so when there is none. */
  undo(): Promise<void>;
  dismiss(): void;
  dispose(): void;
}

export const UNDO_DEPTH = 50;
export const TOAST_MS = 8_000;
export const NOTHING_TO_UNDO = "Nothing to undo";

export function createUndoHistory(depth = UNDO_DEPTH, toastMs = TOAST_MS): UndoHistory {
  const entries: UndoEntry[] = [];
  const toast = signal<Toast | null>(null);
  let sequence = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  // The entry whose toast shows, if one does.
  let shownEntry: UndoEntry | undefined;

  function show(text: string, undoable: boolean, ms = toastMs, entry?: UndoEntry): void {
    if (timer !== undefined) clearTimeout(timer);
    const shown = { id: ++sequence, text, undoable };
    toast.value = shown;
    shownEntry = entry;
    timer = setTimeout(() => {
      timer = undefined;
      if (toast.peek() === shown) toast.value = null;
    }, ms);
  }

  function dismiss(): void {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    shownEntry = undefined;
    toast.value = null;
  }

  return {
    toast,
    record(entry) {
      entries.push(entry);
      if (entries.length > depth) entries.shift();
      show(entry.text, true, entry.toastMs, entry);
    },
    tell: (text) => show(text, false),
    withdraw(entry) {
      const index = entries.lastIndexOf(entry);
      if (index >= 0) entries.splice(index, 1);
      if (shownEntry === entry) dismiss();
    },
    async undo() {
      const entry = entries.pop();
      if (entry === undefined) {
        show(NOTHING_TO_UNDO, false);
        return;
      }
      let text: string;
      try {
        text = await entry.undo();
      } catch (failure) {
        text = `Couldn't undo — ${failure instanceof Error ? failure.message : String(failure)}`;
      }
      show(text, entries.length > 0);
    },
    dismiss,
    dispose() {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    },
  };
}
