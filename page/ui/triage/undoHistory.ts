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

  function show(text: string, undoable: boolean): void {
    if (timer !== undefined) clearTimeout(timer);
    const shown = { id: ++sequence, text, undoable };
    toast.value = shown;
    timer = setTimeout(() => {
      timer = undefined;
      if (toast.peek() === shown) toast.value = null;
    }, toastMs);
  }

  return {
    toast,
    record(entry) {
      entries.push(entry);
      if (entries.length > depth) entries.shift();
      show(entry.text, true);
    },
    tell: (text) => show(text, false),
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
    dismiss() {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
      toast.value = null;
    },
    dispose() {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    },
  };
}
