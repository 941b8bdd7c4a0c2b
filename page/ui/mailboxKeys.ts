// The signed-in screen's keyboard: one owner for the whole page, running the
// registry's commands on the view model, and the reader's scroll keys.
import { createKeyOwner, type KeyOwner } from "./commands/keyOwner";
import { stepFieldHistory } from "./fieldHistory";
import type { Operations, ReaderScroll } from "./commands/registry";
import type { MailboxModel } from "./mailboxModel";
import type { MailboxViews } from "./mailboxViews";
import { scrollReaderArea } from "./reader/frameScrollers";
import { stepReaderMessage } from "./reader/messageSteps";

export { LINE_SCROLL_PX, scrolledTop } from "./reader/scrollThrough";

export interface MailboxKeys {
  owner: KeyOwner;
  /** The reader hands in its message area here. */
  setReaderArea: (element: HTMLElement | null) => void;
}

export function createMailboxKeys(model: MailboxModel, views: MailboxViews): MailboxKeys {
  let readerArea: HTMLElement | null = null;
  const scrollReader = (how: string) => {
    const area = readerArea;
    if (area === null) return;
    scrollReaderArea(area, how as ReaderScroll);
  };
  const operations: Operations = {
    moveDown: model.moveDown,
    moveUp: model.moveUp,
    archiveFromList: model.archiveFromList,
    trash: model.trash,
    toggleStar: model.toggleStar,
    closeThread: model.closeThread,
    archiveFromReader: model.archiveFromReader,
    openReply: model.openReply,
    openReplyAll: model.openReplyAll,
    forward: () => model.readerActions.peek()?.forward(),
    showImages: () => model.readerActions.peek()?.showImages?.(),
    closeReply: model.closeReply,
    discardCompose: model.discardCompose,
    closeSettings: model.closeSettings,
    closeSearch: model.closeSearch,
    closePalette: model.closePalette,
    scrollReader,
    zoomIn: model.zoomIn,
    zoomOut: model.zoomOut,
    resetZoom: model.resetZoom,
    undoEdit: () => stepFieldHistory("undo"),
    redoEdit: () => stepFieldHistory("redo"),
    openSelected: views.ThreadReader ? model.openSelected : undefined,
    startCompose: views.ComposeForm ? model.startCompose : undefined,
    openSearch: views.SearchOverlay ? model.openSearch : undefined,
    openPalette: views.CommandPalette ? model.openPalette : undefined,
    undo: model.triage.undo,
    markUnread: model.triage.markUnread,
    markRead: model.triage.markRead,
    reportSpam: model.triage.reportSpam,
    openLabelPicker: model.triage.openLabelPicker,
    openMovePicker: model.triage.openMovePicker,
    toggleSelection: model.triage.toggleSelection,
    extendSelectionDown: model.triage.extendSelectionDown,
    extendSelectionUp: model.triage.extendSelectionUp,
    selectAll: model.triage.selectAll,
    selectNone: model.triage.selectNone,
    openShortcuts: model.triage.openShortcuts,
    switchLabel: model.switchLabel,
    selectWhere: model.triage.selectWhere,
    removeFromView: model.triage.removeFromView,
    markImportant: model.triage.markImportant,
    markNotImportant: model.triage.markNotImportant,
    openGoToPicker: model.triage.openGoToPicker,
    trashFromReader: model.trashFromReader,
    openNeighbour: model.openNeighbour,
    archiveAndGo: model.archiveAndGo,
    removeAndGo: model.removeAndGo,
    saveDraft: model.saveDraft,
    update: model.update,
    stepMessage: (direction) => {
      if (readerArea !== null) stepReaderMessage(readerArea, direction === "previous" ? "previous" : "next");
    },
  };
  return {
    owner: createKeyOwner({ state: model.keyState, operations }),
    setReaderArea: (element) => {
      readerArea = element;
    },
  };
}
