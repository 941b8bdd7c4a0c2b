// The triage state of the signed-in screen: the threads picked for bulk
// actions, the label picker, the shortcut overlay, and the changes of labels
// and flags with their toasts and undo. Every change of the mailbox goes
// through the store; this module decides what to change and what to say.
import { batch, computed, effect, signal, type ReadonlySignal, type Signal } from "@preact/signals";
import type { GmailLabel } from "../../data/gmail";
import type { ChangeReceipt } from "../../data/threadChanges";
import type { LabelChange } from "../../data/labelChange";
import type { MailboxStore } from "../services";
import { labelDisplayName } from "../labels";
import { changeText, undoneText, type ChangeKind } from "./changeTexts";
import type { LabelPresence, PickerMode } from "./pickerEntries";
import { viewRemoval } from "../../data/triageRules";
import { allOf, allOfKind, extended, inListOrder, isRowKind, keptIn, NO_SELECTION, toggled, type Selection } from "./selection";
import { createUndoHistory, type UndoHistory } from "./undoHistory";

export interface TriageCursor {
  selectedIndex: Signal<number>;
  openThreadId: Signal<string | null>;
}

export interface TriageModel {
  readonly history: UndoHistory;
  readonly checked: ReadonlySignal<Selection>;
  /** True while the thread is picked for a bulk action; one signal per thread. */
  checkedMark: (threadId: string) => ReadonlySignal<boolean>;
  readonly picker: ReadonlySignal<PickerMode | null>;
  readonly shortcutsOpen: ReadonlySignal<boolean>;
  /** The user's labels as the picker offers them. */
  labelPresence: (labelId: string) => LabelPresence;

  toggleSelection: () => void;
  extendSelectionDown: () => void;
  extendSelectionUp: () => void;
  selectAll: () => void;
  selectNone: () => void;
  /** `*` then r, u, s or t: the loaded threads that are read, unread, starred, unstarred. */
  selectWhere: (which: string) => void;
  archive: () => void;
  /** `y`: takes away the label that lists the threads in this view (in the Inbox, an archive). */
  removeFromView: () => void;
  markImportant: () => void;
  markNotImportant: () => void;
  trash: () => void;
  toggleStar: () => void;
  markUnread: () => void;
  markRead: () => void;
  reportSpam: () => void;
  openLabelPicker: () => void;
  openMovePicker: () => void;
  /** `g l`: a picker of folders and labels whose choice shows that list. */
  openGoToPicker: () => void;
  closePicker: () => void;
  pickLabel: (labelId: string) => void;
  createLabel: (name: string) => void;
  openShortcuts: () => void;
  closeShortcuts: () => void;
  undo: () => void;
  dispose: () => void;
}

export function createTriageModel(
  store: MailboxStore,
  cursor: TriageCursor,
  goTo: (labelId: string) => void = () => {},
): TriageModel {
  const history = createUndoHistory();
  const checked = signal<Selection>(NO_SELECTION);
  const picker = signal<PickerMode | null>(null);
  const shortcutsOpen = signal(false);

  const marks = new Map<string, ReadonlySignal<boolean>>();
  const checkedMark = (id: string) => {
    let mark = marks.get(id);
    if (mark === undefined) marks.set(id, (mark = computed(() => checked.value.has(id))));
    return mark;
  };
  // Threads that left the list leave the selection; marks of gone rows are forgotten.
  const stopPrune = effect(() => {
    const rows = store.threads.value;
    const kept = keptIn(checked.peek(), rows);
    if (kept !== checked.peek()) checked.value = kept;
    if (marks.size > rows.length * 2) for (const id of [...marks.keys()]) if (!kept.has(id)) marks.delete(id);
  });

  /** The threads an action applies to: the picked ones in the list, else the thread at hand. */
  function targets(): string[] {
    const open = cursor.openThreadId.peek();
    if (open !== null) return [open];
    const rows = store.threads.peek();
    if (checked.peek().size > 0) return inListOrder(checked.peek(), rows);
    const row = rows[cursor.selectedIndex.peek()];
    return row ? [row.id] : [];
  }

  /** The cursor after rows left the list: on the row that took the first one's place. */
  function placeCursor(receipt: ChangeReceipt): void {
    const removed = receipt.removed;
    if (removed.length === 0) return;
    const first = Math.min(...removed.map((entry) => entry.index));
    const rows = store.threads.peek();
    const open = cursor.openThreadId.peek();
    batch(() => {
      cursor.selectedIndex.value = Math.max(0, Math.min(first, rows.length - 1));
      if (open !== null && receipt.ids.includes(open)) cursor.openThreadId.value = null;
    });
  }

  function record(receipt: ChangeReceipt | undefined, text: string): void {
    if (receipt === undefined) return;
    history.record({
      text,
      undo: async () => {
        if (!(await receipt.settled)) return `Nothing to undo: that change did not reach the server`;
        await store.revertChange(receipt);
        const back = receipt.removed.map((entry) => entry.index);
        if (back.length > 0) {
          cursor.openThreadId.value = null;
          cursor.selectedIndex.value = Math.min(...back);
        }
        return undoneText(receipt.ids.length);
      },
    });
  }

  /** Runs a change on the threads at hand: the cursor follows the rows that left, the toast tells of it. */
  function change(kind: ChangeKind, run: (ids: readonly string[]) => ChangeReceipt | undefined, labelName = ""): void {
    const ids = targets();
    if (ids.length === 0) return;
    const receipt = run(ids);
    if (receipt === undefined) return;
    batch(() => {
      placeCursor(receipt);
      checked.value = NO_SELECTION;
    });
    record(receipt, changeText(kind, receipt.ids.length, labelName));
  }

  const labelsChange = (labelChange: LabelChange) => (ids: readonly string[]) => store.changeLabels(ids, labelChange);

  function labelsOfTargets(): Map<string, number> {
    const counts = new Map<string, number>();
    for (const id of targets()) for (const label of store.labelIdsOf(id)) counts.set(label, (counts.get(label) ?? 0) + 1);
    return counts;
  }

  let presenceCounts = new Map<string, number>();
  let presenceTotal = 0;

  function openPicker(mode: PickerMode): void {
    if (targets().length === 0) return;
    presenceCounts = labelsOfTargets();
    presenceTotal = targets().length;
    picker.value = mode;
  }

  function labelName(labelId: string, labels: readonly GmailLabel[] = store.labels.peek()): string {
    return labelDisplayName(labelId, labels);
  }

  function pickLabel(labelId: string): void {
    const mode = picker.peek();
    picker.value = null;
    if (mode === "goto") {
      goTo(labelId);
      return;
    }
    if (mode === "move") {
      const view = store.activeLabel.peek();
      const remove = view === labelId || view === "ALL_MAIL" ? [] : [view];
      change("move", labelsChange({ add: [labelId], remove }), labelName(labelId));
      return;
    }
    const onAll = (presenceCounts.get(labelId) ?? 0) === presenceTotal;
    if (onAll) change("unlabel", labelsChange({ add: [], remove: [labelId] }), labelName(labelId));
    else change("label", labelsChange({ add: [labelId], remove: [] }), labelName(labelId));
  }

  return {
    history,
    checked,
    checkedMark,
    picker,
    shortcutsOpen,
    labelPresence: (labelId) => {
      const count = presenceCounts.get(labelId) ?? 0;
      return count === 0 ? "none" : count === presenceTotal ? "all" : "some";
    },
    toggleSelection: () => {
      const row = store.threads.peek()[cursor.selectedIndex.peek()];
      if (row) checked.value = toggled(checked.peek(), row.id);
    },
    extendSelectionDown: () => extend(1),
    extendSelectionUp: () => extend(-1),
    selectAll: () => {
      checked.value = allOf(store.threads.peek());
    },
    selectNone: () => {
      checked.value = NO_SELECTION;
    },
    selectWhere: (which) => {
      if (isRowKind(which)) checked.value = allOfKind(store.threads.peek(), which);
    },
    archive: () => change("archive", store.archiveThreads),
    removeFromView: () => {
      const removal = viewRemoval(store.activeLabel.peek(), store.labels.peek());
      if (removal.kind === "archive") change("archive", store.archiveThreads);
      if (removal.kind !== "label") return;
      const kind = removal.label === "STARRED" ? "unstar" : removal.label === "IMPORTANT" ? "unimportant" : "unlabel";
      change(kind, labelsChange({ add: [], remove: [removal.label] }), labelName(removal.label));
    },
    markImportant: () => change("important", labelsChange({ add: ["IMPORTANT"], remove: [] })),
    markNotImportant: () => change("unimportant", labelsChange({ add: [], remove: ["IMPORTANT"] })),
    trash: () => change("trash", store.trashThreads),
    toggleStar: () => {
      const rows = store.threads.peek();
      const ids = new Set(targets());
      const allStarred = rows.filter((row) => ids.has(row.id)).every((row) => row.starred);
      if (allStarred) change("unstar", labelsChange({ add: [], remove: ["STARRED"] }));
      else change("star", labelsChange({ add: ["STARRED"], remove: [] }));
    },
    markUnread: () => {
      const fromReader = cursor.openThreadId.peek() !== null;
      change("unread", labelsChange({ add: ["UNREAD"], remove: [] }));
      if (fromReader) cursor.openThreadId.value = null;
    },
    markRead: () => change("read", labelsChange({ add: [], remove: ["UNREAD"] })),
    reportSpam: () => {
      if (store.activeLabel.peek() !== "SPAM") change("spam", labelsChange({ add: ["SPAM"], remove: ["INBOX"] }));
    },
    openLabelPicker: () => openPicker("label"),
    openMovePicker: () => openPicker("move"),
    openGoToPicker: () => {
      picker.value = "goto";
    },
    closePicker: () => {
      picker.value = null;
    },
    pickLabel,
    createLabel: (name) => {
      const mode = picker.peek();
      store.createLabel(name).then(
        (label) => {
          picker.value = mode;
          presenceCounts = new Map();
          pickLabel(label.id);
        },
        (failure: unknown) => history.tell(`Couldn't create "${name}" — ${failure instanceof Error ? failure.message : String(failure)}`),
      );
      picker.value = null;
    },
    openShortcuts: () => {
      shortcutsOpen.value = true;
    },
    closeShortcuts: () => {
      shortcutsOpen.value = false;
    },
    undo: () => void history.undo(),
    dispose: () => {
      stopPrune();
      history.dispose();
    },
  };

  function extend(step: 1 | -1): void {
    const rows = store.threads.peek();
    const index = cursor.selectedIndex.peek();
    const from = rows[index];
    if (from === undefined) return;
    const next = rows[index + step];
    batch(() => {
      checked.value = extended(checked.peek(), from.id, next?.id);
      if (next) cursor.selectedIndex.value = index + step;
    });
  }
}
