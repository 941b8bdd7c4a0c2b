// The view state of the signed-in screen and the operations that keys and
// clicks run on it. It holds no mail logic: every change of the mailbox goes
// through the thread list store.
import { batch, computed, effect, signal, untracked, type ReadonlySignal, type Signal } from "@preact/signals";
import { labelDisplayName } from "./labels";
import type { ThreadSummary } from "../data/threadListStore";
import type { MailtoFields } from "../data/mailto";
import type { GmailMessage } from "../data/gmail";
import { forwardFields, type ComposeFields } from "../data/forward";
import { withAttachments, type ComposeMessage } from "../data/draftAttachments";
import type { FormAttachment } from "../data/composeFiles";
import { createDraftSaver, type DraftSaver, type DraftState } from "../data/draftSaver";
import type { ReplyMemory } from "./reader/ThreadReader";
import type { Copies } from "../data/messages";
import { DEFAULT_ZOOM, zoomIn, zoomLevel, zoomOut } from "./zoom";
import type { MailboxStore } from "./services";
import type { SettingsStore } from "./settingsStore";
import { createTriageModel, type TriageModel } from "./triage/triageModel";
import type { Command, KeyState, Operations } from "./commands/registry";
import { runCommand } from "./commands/resolve";
import { createSendHold, type SendHold } from "../data/sendHold";
import { createHoldSend, undoSendSeconds, type HoldSend } from "./undoSend";
import { createWorkSet, type WorkSet } from "./quitHold";
import { createReplyDrafts, type ReplyDrafts } from "./reader/replyDrafts";
import { newMessageId } from "../data/mime/messageId";
import { NOT_SENT_TEXT, SENT_TEXT } from "./undoSend";
import { sendErrorText } from "./compose/formText";

/** What the open thread's reader offers the palette. */
export interface ReaderActions {
  replyAll: () => void;
  forward: () => void;
  /** Shows the remote images of the messages on screen (the "i" key). */
  showImages?: () => void;
  /** Saves the open reply's draft now (Ctrl+S). */
  saveReply?: () => void;
  /** Fetches the open thread anew, keeping it on screen meanwhile (Shift+N). */
  update?: () => void;
}

export const DISCARD_DRAFT_QUESTION = "You have an unsent message. Discard draft?";
export const DRAFT_DISCARDED_TEXT = "Draft discarded";
export const NOT_DISCARDED_TEXT = "Couldn't discard the draft";

export type MainContent = "settings" | "compose" | "reader" | "list";

export interface MailboxModelDeps {
  store: MailboxStore;
  settings: SettingsStore;
  onLogout: () => void;
  confirm: (message: string) => boolean;
}

export interface MailboxModel {
  selectedIndex: ReadonlySignal<number>;
  openThreadId: ReadonlySignal<string | null>;
  searchOpen: ReadonlySignal<boolean>;
  paletteOpen: ReadonlySignal<boolean>;
  composing: ReadonlySignal<boolean>;
  settingsOpen: ReadonlySignal<boolean>;
  composeDirty: ReadonlySignal<boolean>;
  /** The compose form's file chooser, while a form shows. */
  composeAttach: ReadonlySignal<(() => void) | null>;
  /** The fields the compose form starts with: a mailto: link's, a forward's, or none. */
  composeInitial: ReadonlySignal<ComposeFields | undefined>;
  /** Counts forms opened from links; a new one replaces the form on screen. */
  composeGeneration: ReadonlySignal<number>;

  /** The reply box of the open thread shows; it starts closed for every thread opened. */
  replyOpen: ReadonlySignal<boolean>;
  /** The open reply box answers everyone, not only the sender. */
  replyAll: ReadonlySignal<boolean>;

  selectedThread: ReadonlySignal<ThreadSummary | undefined>;
  title: ReadonlySignal<string>;
  mainContent: ReadonlySignal<MainContent>;
  /** True while the thread's row is the selected one; one signal per thread, so a move wakes two rows. */
  selectionMark: (threadId: string) => ReadonlySignal<boolean>;

  /** What the keyboard is talking to now, read at the moment of each key. */
  keyState: () => KeyState;

  /** Moves down; on the last loaded row it asks for the next page and moves on when it arrives. */
  moveDown: () => void;
  moveUp: () => void;
  openSelected: () => void;
  openRow: (index: number) => void;
  /** Selects and opens the row of a thread (a click on it). */
  openRowOf: (threadId: string) => void;
  closeThread: () => void;
  openReply: () => void;
  openReplyAll: () => void;
  closeReply: () => void;
  archiveFromList: () => void;
  archiveFromReader: () => void;
  trash: () => void;
  /** `#` in the reader: trashes the open thread and moves on as archive does. */
  trashFromReader: () => void;
  /** `k` / `j` in the reader: the newer (above) or older (below) conversation of the list. */
  openNeighbour: (direction: string) => void;
  /** `{` / `}`: archives the open thread, then shows the newer or older conversation. */
  archiveAndGo: (direction: string) => void;
  /** `y` in the reader, `[` / `]`: takes the thread out of this view, then moves on (to the newer or older one). */
  removeAndGo: (direction: string) => void;
  /** Ctrl+S while writing: saves the form's or the reply's draft now. */
  saveDraft: () => void;
  /** Shift+N, Gmail's "update conversation": the open thread fetched anew, else the list. */
  update: () => void;
  toggleStar: () => void;
  switchLabel: (labelId: string) => void;
  /** A click on a new-mail notification: the Inbox, and the thread open when one is named. */
  openFromNotification: (threadId: string | null) => void;
  openSearch: () => void;
  chooseSearchResult: (threadId: string) => void;
  closeSearch: () => void;
  openPalette: () => void;
  closePalette: () => void;
  paletteNavigate: (labelId: string) => void;
  paletteSearch: () => void;
  paletteSettings: () => void;
  paletteCompose: () => void;
  paletteToggleTheme: () => void;
  /** Closes the palette, then runs a registry command through `operations`. */
  paletteRun: (operations: Operations) => (command: Command) => void;
  startCompose: () => void;
  /** Escape: closes the form; a form with text keeps its draft ("Draft saved"), or stays open when it could not be saved. */
  discardCompose: () => void;
  /** The Discard button: closes the form and deletes its draft. */
  deleteCompose: () => void;
  /**
   * A draft's deletion after a Discard (the form's or the reply box's): a quit
   * waits for its answer, and the toast tells how it went; "Draft discarded"
   * only when `tell` (there was something to discard).
   */
  discardDraft: (removal: Promise<void>, tell: boolean) => void;
  /** A save found a reply in Sent (its send's answer was lost): it went out. */
  replySentUnseen: () => void;
  /** A reply's send failed with its box closed; the reply is put back in its box. */
  replyNotSent: () => void;
  /** The form's newest content, saved as a draft after a pause. */
  composeEdited: (message: ComposeMessage) => void;
  /** The compose form's draft: saving, saved, or why it could not be saved. */
  draftStatus: ReadonlySignal<DraftState | null>;
  /** Why the message of a form put back on screen could not be sent. */
  composeError: ReadonlySignal<string | undefined>;
  /** Messages sent and waiting for the undo-send delay, or going. */
  sends: SendHold;
  /** What a quit must finish first: those messages, and drafts with changes not saved yet. */
  quitWork: WorkSet;
  /** Sends a message through the undo-send delay (the reply box's way). */
  holdSend: HoldSend;
  /** Opens the thread with its reply box holding `memory` (an undone or failed reply). */
  reopenReply: (threadId: string, memory: ReplyMemory, all: boolean) => void;
  /** Counts replies put back; a new one makes the reader anew, with the reply's text. */
  replyGeneration: ReadonlySignal<number>;
  /** The reply texts of this session by thread. */
  replyMemory: Map<string, ReplyMemory>;
  /** Reply drafts of threads whose reader has gone, counted by a quit while they have changes not saved. */
  replyDrafts: ReplyDrafts;
  /** After a quit was called off: a reply that kept it, not on screen, is shown in its thread's box. */
  showUnsavedWork: () => void;
  /** Opens the compose form on a saved draft. */
  editDraft: (fields: ComposeFields, draftId: string) => void;
  setComposeDirty: (dirty: boolean) => void;
  sendCompose: (to: string, subject: string, body: string, copies?: Copies, files?: readonly FormAttachment[]) => Promise<void>;
  /** Opens the compose form filled in from a mailto: link; a dirty draft is kept unless the user lets it go. */
  composeFromLink: (fields: MailtoFields) => void;
  /** Opens the compose form forwarding the message, over the open thread. */
  startForward: (message: GmailMessage) => void;
  /**
   * The reader's forward waits for the rest of its mail (with the function that
   * gives it up), or no longer (null): meanwhile keys are held for its form.
   */
  awaitForward: (giveUp: (() => void) | null) => void;
  /** The open thread's actions, while its reader shows. */
  readerActions: ReadonlySignal<ReaderActions | null>;
  setReaderActions: (actions: ReaderActions | null) => void;
  paletteReplyAll: () => void;
  paletteForward: () => void;
  /** The compose form hands over its file chooser while it shows (null when it goes). */
  setComposeAttach: (open: (() => void) | null) => void;
  /** The palette's "Attach files": the form's file chooser. */
  paletteAttachFiles: () => void;
  openSettings: () => void;
  closeSettings: () => void;
  zoomIn: () => void;
  zoomOut: () => void;
  resetZoom: () => void;
  refresh: () => void;
  signOut: () => void;
  /** Calls fetchMore once the list area is scrolled to within 200 px of its end. */
  listScrolled: (scrollTop: number, clientHeight: number, scrollHeight: number) => void;
  /** Where the list area was scrolled to, so that coming back from another view finds it there. */
  listScrollTop: () => number;
  /** Counts label switches; each one shows its list from the top. */
  listEpoch: ReadonlySignal<number>;
  /** Selection for bulk actions, pickers, toasts and undo. */
  triage: TriageModel;
  dispose: () => void;
}

export const FETCH_MORE_MARGIN_PX = 200;

export function createMailboxModel({ store, settings, onLogout, confirm }: MailboxModelDeps): MailboxModel {
  const selectedIndex = signal(0);
  const openThreadId = signal<string | null>(null);
  const searchOpen = signal(false);
  const paletteOpen = signal(false);
  const composing = signal(false);
  const settingsOpen = signal(false);
  const composeDirty = signal(false);
  const composeInitial = signal<ComposeFields | undefined>(undefined);
  const readerActions = signal<ReaderActions | null>(null);
  const composeAttach = signal<(() => void) | null>(null);
  const draftStatus = signal<DraftState | null>(null);
  const composeError = signal<string | undefined>(undefined);
  let draft: DraftSaver<ComposeMessage> | null = null;
  // The form's draft while the form waits for its send (undo send off).
  let sendingWith: DraftSaver<ComposeMessage> | null = null;
  // Every form opened gets a draft of its own; one restored from the service keeps its id.
  // A form's files (added, a forward's, a draft's) go with each save of its draft and with the send.
  const newDraft = (draftId?: string) => {
    draft?.dispose();
    draftStatus.value = null;
    composeError.value = undefined;
    const saver = createDraftSaver<ComposeMessage>({
      service: withAttachments(store.drafts, store.getAttachment),
      ...(draftId !== undefined ? { draftId } : {}),
      messageId: newMessageId(store.profile.peek()?.email),
      onState: (state) => {
        if (draft !== saver) return;
        if (state.sent) sentUnseen();
        else draftStatus.value = state;
      },
    });
    draft = saver;
    return saver;
  };
  const closeForm = () =>
    batch(() => {
      composing.value = false;
      composeDirty.value = false;
    });
  // A save found the form's message in Sent: the send whose answer was lost did go out.
  function sentUnseen(): void {
    draft = null;
    batch(() => {
      draftStatus.value = null;
      composeError.value = undefined;
      closeForm();
    });
    triage.history.tell(SENT_TEXT);
    void store.fetchThreads();
  }
  const composeGeneration = signal(0);
  const replyFor = signal<string | null>(null);
  const replyAll = signal(false);

  const replyGeneration = signal(0);
  const replyMemory = new Map<string, ReplyMemory>();

  const replyOpen = computed(() => replyFor.value !== null && replyFor.value === openThreadId.value);
  const selectedThread = computed(() => store.threads.value[selectedIndex.value]);
  const triage = createTriageModel(store, { selectedIndex, openThreadId }, (labelId) => switchLabel(labelId));
  const sends = createSendHold();
  const holdSend = createHoldSend(sends, triage.history, () => undoSendSeconds(settings.settings.peek()) * 1000);
  const quitWork = createWorkSet();
  const replySentUnseen = () => {
    triage.history.tell(SENT_TEXT);
    void store.fetchThreads();
  };
  const replyDrafts = createReplyDrafts(quitWork, (threadId) => {
    replyMemory.delete(threadId);
    replySentUnseen();
  });
  const discardDraft = (removal: Promise<void>, tell: boolean) => {
    quitWork.track(removal);
    removal.then(
      () => {
        if (!tell) return;
        triage.history.tell(DRAFT_DISCARDED_TEXT);
        // Its row (in Drafts, or a thread's draft marker) goes now, not at the next refresh.
        void store.fetchThreads();
      },
      () => triage.history.tell(NOT_DISCARDED_TEXT),
    );
  };
  quitWork.add({ busy: sends.pending, flush: () => sends.flush() });
  quitWork.add({
    busy: computed(() => composing.value && draftStatus.value?.saved === false),
    flush: () => (composing.peek() ? draft?.flush() : undefined),
  });
  // A form with text on screen is kept only if the user says so.
  const mayReplaceForm = () => !(composing.peek() && composeDirty.peek()) || confirm(DISCARD_DRAFT_QUESTION);

  // Search, the palette and the settings give way to a form, a reply or a thread brought forward.
  const closeCovers = () => {
    searchOpen.value = false;
    paletteOpen.value = false;
    settingsOpen.value = false;
  };

  // An undone or failed message comes back in its own form, with its draft.
  const reopenCompose = (fields: ComposeFields, saver: DraftSaver<ComposeMessage>, error?: string) => {
    if (!mayReplaceForm()) return;
    batch(() => {
      closeCovers();
      composeDirty.value = false;
      if (draft !== saver) draft?.dispose();
      draft = saver;
      draftStatus.value = saver.state();
      composeError.value = error;
      composeInitial.value = fields;
      composing.value = true;
      composeGeneration.value++;
    });
  };
  const title = computed(() => labelDisplayName(store.activeLabel.value, store.labels.value));
  const mainContent = computed<MainContent>(() => {
    if (settingsOpen.value) return "settings";
    if (composing.value) return "compose";
    if (openThreadId.value !== null) return "reader";
    return "list";
  });

  // One signal per thread, true while its row is the selected one: a move of the
  // selection wakes two rows, and rows that only change place (a new thread above
  // them) are not drawn again.
  const marks = new Map<string, Signal<boolean>>();
  let markedId = selectedThread.peek()?.id;
  const selectionMark = (threadId: string) => {
    let mark = marks.get(threadId);
    if (mark === undefined) {
      mark = signal(threadId === selectedThread.peek()?.id);
      marks.set(threadId, mark);
    }
    return mark;
  };
  const stopMarks = effect(() => {
    const id = selectedThread.value?.id;
    if (id === markedId) return;
    const previous = markedId === undefined ? undefined : marks.get(markedId);
    if (previous !== undefined) previous.value = false;
    const next = id === undefined ? undefined : marks.get(id);
    if (next !== undefined) next.value = true;
    markedId = id;
  });

  // The row after the open thread (the first row when it is not in the list) is fetched ahead.
  const stopPrefetch = effect(() => {
    const id = openThreadId.value;
    const threads = store.threads.value;
    if (id === null) return;
    const position = threads.findIndex((thread) => thread.id === id);
    const next = threads[position + 1];
    if (next !== undefined) untracked(() => store.prefetchThread(next.id));
  });

  // Moves down typed on the last loaded row, while the next page loads: made
  // when its rows arrive, every one of them (as far as the page reaches), so
  // keys typed faster than the page comes all count. They belong to the row
  // they were typed on: a selection moved elsewhere meanwhile drops them.
  let movesWhenMore = 0;
  let movesFrom: string | undefined;
  const stopMoreMove = effect(() => {
    const rows = store.threads.value;
    const count = rows.length;
    const loadingMore = store.loadingMore.value;
    if (movesWhenMore === 0) return;
    const index = untracked(() => selectedIndex.value);
    if (rows[index]?.id !== movesFrom) {
      movesWhenMore = 0;
    } else if (count > index + 1) {
      selectedIndex.value = Math.min(count - 1, index + movesWhenMore);
      movesWhenMore = 0;
    } else if (!loadingMore) {
      movesWhenMore = 0;
    }
  });

  // A forward asked for on a mail whose rest is still being read: the keys typed
  // after it are the form's, held until it opens, as for a form that opens at once.
  let awaitedForward: (() => void) | null = null;
  const giveUpAwaitedForward = (): boolean => {
    const giveUp = awaitedForward;
    awaitedForward = null;
    giveUp?.();
    return giveUp !== null;
  };

  const keyState = (): KeyState => {
    if (searchOpen.peek()) return "search";
    if (paletteOpen.peek()) return "palette";
    if (triage.picker.peek() !== null) return "picker";
    if (triage.shortcutsOpen.peek()) return "overlay";
    const content = mainContent.peek();
    if (content === "reader" && awaitedForward !== null) return "compose";
    return content === "reader" && replyOpen.peek() ? "reply" : content;
  };

  const open = (threadId: string) => {
    replyFor.value = null;
    openThreadId.value = threadId;
    store.markAsRead(threadId);
  };

  // Shows a thread of the list in the reader, the selection on its row; none closes the reader.
  const showInReader = (threadId: string | null) => {
    if (threadId === null) {
      openThreadId.value = null;
      return;
    }
    const index = store.threads.peek().findIndex((thread) => thread.id === threadId);
    if (index >= 0) selectedIndex.value = index;
    open(threadId);
  };

  // The reader acts on its thread, then follows the list. Without a direction it
  // stays on the thread while the view still lists it, else shows the row that
  // took its place (the one above when it was the last). With one it shows the
  // newer (above) or older (below) conversation, or the list when there is none.
  const leaveOpenThread = (act: () => void, direction?: string) => {
    const id = openThreadId.peek();
    if (id === null) return;
    const threads = store.threads.peek();
    const position = threads.findIndex((thread) => thread.id === id);
    const above = threads[position - 1]?.id ?? null;
    const below = threads[position + 1]?.id ?? null;
    const next = direction === "newer" ? above : direction === "older" ? below : (below ?? above);
    batch(() => {
      act();
      if (position < 0) {
        // Opened from search and not in this list: back to the list, selection untouched.
        openThreadId.value = null;
        return;
      }
      const stillListed = store.threads.peek().some((thread) => thread.id === id);
      if (direction === undefined && stillListed) openThreadId.value = id;
      else showInReader(next);
    });
  };

  let scrollTop = 0;
  const listEpoch = signal(0);

  // The selection stays on its thread when a refresh moves the rows (a new
  // thread above it, the thread itself moving up); within one label only. A
  // selection set along with the change (open, archive) is taken as set.
  let followed = {
    id: selectedThread.peek()?.id,
    index: selectedIndex.peek(),
    rows: store.threads.peek(),
    epoch: listEpoch.peek(),
  };
  const stopFollowing = effect(() => {
    const rows = store.threads.value;
    const index = selectedIndex.value;
    const epoch = listEpoch.value;
    const refreshed = rows !== followed.rows && index === followed.index && epoch === followed.epoch;
    if (refreshed && followed.id !== undefined && rows[index]?.id !== followed.id) {
      const moved = rows.findIndex((row) => row.id === followed.id);
      if (moved >= 0) {
        followed = { ...followed, index: moved, rows };
        selectedIndex.value = moved;
        return;
      }
    }
    followed = { id: rows[index]?.id, index, rows, epoch };
  });

  const switchLabel = (labelId: string) => {
    if (!mayReplaceForm()) return;
    scrollTop = 0;
    batch(() => {
      listEpoch.value++;
      composing.value = false;
      settingsOpen.value = false;
      composeDirty.value = false;
      store.setActiveLabel(labelId);
      selectedIndex.value = 0;
      openThreadId.value = null;
    });
  };

  const openFromNotification = (threadId: string | null) => {
    if (!mayReplaceForm()) return;
    batch(() => {
      closeCovers();
      composing.value = false;
      composeDirty.value = false;
      if (store.activeLabel.peek() !== "INBOX") switchLabel("INBOX");
      showInReader(threadId);
    });
  };

  const startCompose = () =>
    batch(() => {
      if (!composing.peek()) {
        composeInitial.value = undefined;
        newDraft();
      }
      composing.value = true;
      openThreadId.value = null;
      settingsOpen.value = false;
    });

  const openSettings = () =>
    batch(() => {
      settingsOpen.value = true;
      openThreadId.value = null;
      composing.value = false;
    });

  return {
    selectedIndex,
    openThreadId,
    searchOpen,
    paletteOpen,
    composing,
    settingsOpen,
    composeDirty,
    composeInitial,
    composeGeneration,
    composeAttach,
    setComposeAttach: (open) => {
      composeAttach.value = open;
    },
    // Opened in the palette's own key event, which lets the page show a file chooser.
    paletteAttachFiles: () => {
      paletteOpen.value = false;
      composeAttach.peek()?.();
    },
    selectedThread,
    title,
    mainContent,
    selectionMark,
    replyOpen,
    replyAll,
    keyState,

    moveDown: () => {
      const rows = store.threads.peek();
      const count = rows.length;
      const index = selectedIndex.peek();
      if (count > 0 && index >= count - 1 && store.hasMore.peek()) {
        const id = rows[index]?.id;
        movesWhenMore = movesFrom === id ? movesWhenMore + 1 : 1;
        movesFrom = id;
        void store.fetchMore();
        return;
      }
      movesWhenMore = 0;
      selectedIndex.value = Math.max(0, Math.min(count - 1, index + 1));
    },
    moveUp: () => {
      // Keys act in order: an up after downs still waiting for the page takes one of them back.
      if (movesWhenMore > 0 && selectedThread.peek()?.id === movesFrom) {
        movesWhenMore--;
        return;
      }
      selectedIndex.value = Math.max(0, selectedIndex.peek() - 1);
    },
    openSelected: () => {
      const thread = selectedThread.peek();
      if (thread !== undefined) open(thread.id);
    },
    openRowOf: (threadId) => {
      const index = store.threads.peek().findIndex((thread) => thread.id === threadId);
      if (index < 0) return;
      batch(() => {
        selectedIndex.value = index;
        open(threadId);
      });
    },
    openRow: (index) => {
      const thread = store.threads.peek()[index];
      if (thread === undefined) return;
      batch(() => {
        selectedIndex.value = index;
        open(thread.id);
      });
    },
    closeThread: () => {
      openThreadId.value = null;
    },
    openReply: () =>
      batch(() => {
        replyAll.value = false;
        replyFor.value = openThreadId.peek();
      }),
    openReplyAll: () =>
      batch(() => {
        replyAll.value = true;
        replyFor.value = openThreadId.peek();
      }),
    closeReply: () => {
      replyFor.value = null;
    },
    archiveFromList: triage.archive,
    trash: triage.trash,
    archiveFromReader: () => leaveOpenThread(triage.archive),
    trashFromReader: () => leaveOpenThread(triage.trash),
    archiveAndGo: (direction) => leaveOpenThread(triage.archive, direction),
    removeAndGo: (direction) => leaveOpenThread(triage.removeFromView, direction === "" ? undefined : direction),
    openNeighbour: (direction) => {
      const id = openThreadId.peek();
      const threads = store.threads.peek();
      const position = threads.findIndex((thread) => thread.id === id);
      if (id === null || position < 0) return;
      const neighbour = threads[position + (direction === "older" ? 1 : -1)];
      if (neighbour !== undefined) showInReader(neighbour.id);
    },
    update: () => {
      const actions = readerActions.peek();
      if (openThreadId.peek() !== null && actions?.update) actions.update();
      else void store.fetchThreads();
    },
    saveDraft: () => {
      if (composing.peek()) void draft?.flush();
      else readerActions.peek()?.saveReply?.();
    },
    toggleStar: triage.toggleStar,
    switchLabel,
    openFromNotification,
    openSearch: () => {
      searchOpen.value = true;
    },
    chooseSearchResult: (threadId) =>
      batch(() => {
        searchOpen.value = false;
        open(threadId);
      }),
    closeSearch: () => {
      searchOpen.value = false;
    },
    openPalette: () => {
      paletteOpen.value = true;
    },
    closePalette: () => {
      paletteOpen.value = false;
    },
    paletteNavigate: (labelId) => {
      paletteOpen.value = false;
      switchLabel(labelId);
    },
    paletteSearch: () =>
      batch(() => {
        paletteOpen.value = false;
        searchOpen.value = true;
      }),
    paletteSettings: () =>
      batch(() => {
        paletteOpen.value = false;
        openSettings();
      }),
    paletteCompose: () =>
      batch(() => {
        paletteOpen.value = false;
        startCompose();
      }),
    paletteToggleTheme: () =>
      batch(() => {
        paletteOpen.value = false;
        settings.updateSetting("theme", settings.settings.peek().theme === "dark" ? "light" : "dark");
      }),
    paletteRun: (operations) => (command) => {
      paletteOpen.value = false;
      runCommand(command, operations);
    },
    startCompose,
    discardCompose: () => {
      // Escape before the awaited forward's form is there: no form comes.
      if (giveUpAwaitedForward()) return;
      const saver = draft;
      // Its message is being sent (undo send off): the form goes, the send tells how it went.
      if (saver !== null && saver === sendingWith) {
        closeForm();
        return;
      }
      if (saver === null || !composeDirty.peek()) {
        closeForm();
        void saver?.discard().catch(() => {});
        return;
      }
      void saver.flush().then((state) => {
        if (state.error !== undefined || draft !== saver) return;
        closeForm();
        saver.dispose();
        // The toast's undo (z) lets the draft go.
        triage.history.record({
          text: "Draft saved",
          undo: () =>
            saver.discard().then(
              () => {
                void store.fetchThreads();
                return DRAFT_DISCARDED_TEXT;
              },
              () => NOT_DISCARDED_TEXT,
            ),
        });
      });
    },
    deleteCompose: () => {
      const saver = draft;
      const written = composeDirty.peek() || saver?.state().draftId !== undefined;
      closeForm();
      if (saver !== null) discardDraft(saver.discard(), written);
    },
    discardDraft,
    replySentUnseen,
    replyNotSent: () => triage.history.tell(NOT_SENT_TEXT),
    composeEdited: (message) => draft?.edit(message),
    replyMemory,
    replyDrafts,
    draftStatus,
    composeError,
    sends,
    quitWork,
    holdSend,
    replyGeneration,
    reopenReply: (threadId, memory, all) => {
      replyMemory.set(threadId, memory);
      if (!mayReplaceForm()) return;
      batch(() => {
        closeCovers();
        composing.value = false;
        composeDirty.value = false;
        if (openThreadId.peek() !== threadId) open(threadId);
        replyAll.value = all;
        replyFor.value = threadId;
        replyGeneration.value++;
      });
    },
    showUnsavedWork: () => {
      if (composing.peek()) return;
      const threadId = replyDrafts.unsaved()[0];
      const memory = threadId === undefined ? undefined : replyMemory.get(threadId);
      if (threadId === undefined || memory === undefined) return;
      batch(() => {
        closeCovers();
        if (openThreadId.peek() !== threadId) open(threadId);
        replyAll.value = false;
        replyFor.value = threadId;
        replyGeneration.value++;
      });
    },
    editDraft: (fields, draftId) => {
      if (!mayReplaceForm()) return;
      batch(() => {
        closeCovers();
        composeDirty.value = false;
        composing.value = true;
        newDraft(draftId);
        composeInitial.value = fields;
        composeGeneration.value++;
      });
    },
    setComposeDirty: (dirty) => {
      composeDirty.value = dirty;
    },
    composeFromLink: (fields) => {
      if (!mayReplaceForm()) return;
      batch(() => {
        searchOpen.value = false;
        paletteOpen.value = false;
        composeDirty.value = false;
        startCompose();
        newDraft();
        composeInitial.value = fields;
        composeGeneration.value++;
      });
    },
    startForward: (message) => {
      awaitedForward = null;
      if (!mayReplaceForm()) return;
      batch(() => {
        closeCovers();
        composeDirty.value = false;
        composing.value = true;
        const fields = forwardFields(message);
        newDraft();
        composeInitial.value = fields;
        composeGeneration.value++;
      });
    },
    awaitForward: (giveUp) => {
      awaitedForward = giveUp;
    },
    readerActions,
    setReaderActions: (actions) => {
      readerActions.value = actions;
    },
    paletteReplyAll: () => {
      paletteOpen.value = false;
      readerActions.peek()?.replyAll();
    },
    paletteForward: () => {
      paletteOpen.value = false;
      readerActions.peek()?.forward();
    },
    sendCompose: async (to, subject, body, copies, files = []) => {
      const attachments = files;
      const typed: ComposeMessage = { to, subject, text: body, ...copies, ...(files.length > 0 ? { files } : {}) };
      const fields: ComposeFields = {
        to,
        cc: copies?.cc ?? "",
        bcc: copies?.bcc ?? "",
        subject,
        body,
        ...(attachments.length > 0 ? { attachments } : {}),
      };
      // Through the form's draft, which adds the form's files: a retry after a failure reuses it and sends once.
      const saver = draft ?? newDraft();
      sendingWith = saver;
      try {
        await holdSend({
          send: async () => {
            await saver.send(typed);
            void store.fetchThreads();
          },
          save: () => {
            saver.edit(typed);
            void saver.flush();
          },
          reopen: (error) => reopenCompose(fields, saver, error),
        });
      } catch (failure) {
        // The form on screen shows it; one closed during the send comes back with it.
        if (draft === saver && composing.peek()) throw failure;
        triage.history.tell(NOT_SENT_TEXT);
        reopenCompose(fields, saver, sendErrorText(failure));
        return;
      } finally {
        if (sendingWith === saver) sendingWith = null;
      }
      // Sent, or waiting: the form goes either way, its draft with the message.
      if (draft === saver) {
        draft = null;
        batch(() => {
          draftStatus.value = null;
          closeForm();
        });
      }
    },
    openSettings,
    closeSettings: () => {
      settingsOpen.value = false;
    },
    zoomIn: () => settings.updateSetting("zoom", zoomIn(zoomLevel(settings.settings.peek().zoom))),
    zoomOut: () => settings.updateSetting("zoom", zoomOut(zoomLevel(settings.settings.peek().zoom))),
    resetZoom: () => settings.updateSetting("zoom", DEFAULT_ZOOM),
    refresh: () => {
      void store.fetchThreads();
    },
    signOut: () => onLogout(),
    listScrolled: (top, clientHeight, scrollHeight) => {
      scrollTop = top;
      if (top + clientHeight >= scrollHeight - FETCH_MORE_MARGIN_PX) void store.fetchMore();
    },
    listScrollTop: () => scrollTop,
    listEpoch,
    triage,
    dispose: () => {
      stopFollowing();
      stopMarks();
      stopMoreMove();
      stopPrefetch();
      sends.dispose();
      replyDrafts.dispose();
      triage.dispose();
    },
  };
}
