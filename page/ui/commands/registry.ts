// Every command of the signed-in screen, in one table: its keys, what the hint
// bar, the palette and the shortcut reference show of it, the states its keys
// act in, and the operation it runs. The order of the table is the order of
// every list drawn from it.
import type { PaletteIconName } from "../palette/icons";

/** What the keyboard is talking to: the main column's content, the reply box, or an overlay ("picker": the label picker of l and v, whose field takes its own keys; "overlay": the shortcut reference). */
export type KeyState = "list" | "reader" | "reply" | "compose" | "settings" | "search" | "palette" | "picker" | "overlay";

/** The states in which no overlay shows. */
export const UNCOVERED_STATES: readonly KeyState[] = ["list", "reader", "reply", "compose", "settings"];

/**
 * One key of a command. `key` is the key-down event's `key`, lower-cased.
 * `meta`: Meta or Ctrl must be held; without it neither may be. `shift`: Shift
 * must be held; without it Shift is not looked at, so Shift+J acts as "j".
 */
export interface KeyChord {
  key: string;
  meta?: boolean;
  shift?: boolean;
}

/** The operations commands run; a view that binds commands hands in those it offers. */
export type OperationName =
  | "moveDown" | "moveUp" | "openSelected" | "archiveFromList" | "archiveFromReader" | "trash"
  | "toggleStar" | "startCompose" | "discardCompose" | "send" | "openReply" | "closeReply"
  | "closeThread" | "closeSettings" | "openSearch" | "openPalette" | "switchLabel" | "toggleTheme"
  | "openSettings" | "zoomIn" | "zoomOut" | "resetZoom" | "openReplyAll" | "forward" | "showCc" | "showBcc"
  | "showImages" | "closeSearch" | "closePalette" | "scrollReader" | "undo" | "markUnread" | "markRead"
  | "reportSpam" | "openLabelPicker" | "openMovePicker" | "toggleSelection" | "extendSelectionDown"
  | "extendSelectionUp" | "selectAll" | "selectNone" | "openShortcuts" | "attachFiles" | "undoEdit" | "redoEdit"
  | "markImportant" | "markNotImportant" | "selectWhere" | "removeFromView" | "trashFromReader" | "openNeighbour"
  | "archiveAndGo" | "removeAndGo" | "stepMessage" | "saveDraft" | "openGoToPicker" | "update";

export type Operations = Partial<Record<OperationName, (argument: string) => void>>;

export interface Hint {
  key: string;
  label: string;
}

export interface ShortcutEntry {
  keys: readonly string[];
  description: string;
}

export interface Command {
  id: string;
  title: string;
  /** Commands with an icon are listed in the palette. */
  icon?: PaletteIconName;
  keys: readonly KeyChord[];
  /** The states in which the keys act. */
  when: readonly KeyState[];
  /** The keys act inside text fields too (the forms' own keys). */
  inFields?: boolean;
  /** Hint bar entry, shown in the states of `hintIn` (`when` unless given). Its key is also the palette's shortcut. */
  hint?: Hint & { hintIn?: readonly KeyState[] };
  reference?: ShortcutEntry;
  run: OperationName;
  /** Handed to the operation; the label of a label command. */
  argument?: string;
  /** The key typed just before, for two-key sequences ("g" of "g i"); the second key must follow within a second. */
  after?: string;
  /** The key the palette shows at the right of the row, for commands without a hint. */
  paletteKey?: string;
}

const LIST: readonly KeyState[] = ["list"];
const EVERY_STATE: readonly KeyState[] = [...UNCOVERED_STATES, "search", "palette", "picker", "overlay"];
const LIST_AND_READER: readonly KeyState[] = ["list", "reader"];
/** Where go-to sequences act: every state whose keys are not typed into a field. */
const BROWSING: readonly KeyState[] = ["list", "reader", "settings"];

function goTo(labelId: string, key: string, place: string): Command {
  return {
    id: `goTo${labelId}`,
    title: `Go to ${place}`,
    keys: [{ key }],
    after: "g",
    when: BROWSING,
    reference: { keys: ["g", key], description: `Go to ${place}` },
    run: "switchLabel",
    argument: labelId,
  };
}

/** `*` then a letter: the loaded threads that are read, unread, starred or not. */
function selectWhere(which: string, key: string, title: string): Command {
  return {
    id: `select${which[0]!.toUpperCase()}${which.slice(1)}`,
    title,
    keys: [{ key }],
    after: "*",
    when: LIST,
    reference: { keys: ["*", key], description: title },
    run: "selectWhere",
    argument: which,
  };
}

function labelCommand(labelId: string, title: string, icon: PaletteIconName): Command {
  return { id: labelId, title, icon, keys: [], when: [], run: "switchLabel", argument: labelId };
}

/** How far a reader scroll key moves the message area. */
export type ReaderScroll = "pageUp" | "pageDown" | "lineUp" | "lineDown" | "top" | "bottom";

function scrollCommand(id: string, title: string, keys: readonly KeyChord[], how: ReaderScroll): Command {
  return { id, title, keys, when: ["reader", "reply"], run: "scrollReader", argument: how };
}

export const COMMANDS: readonly Command[] = [
  labelCommand("INBOX", "Inbox", "inbox"),
  labelCommand("STARRED", "Starred", "star"),
  labelCommand("SENT", "Sent", "send"),
  labelCommand("DRAFT", "Drafts", "draft"),
  labelCommand("SPAM", "Spam", "spam"),
  labelCommand("TRASH", "Trash", "trash"),
  labelCommand("CATEGORY_SOCIAL", "Social", "social"),
  labelCommand("CATEGORY_UPDATES", "Updates", "updates"),
  labelCommand("CATEGORY_FORUMS", "Forums", "forums"),
  labelCommand("CATEGORY_PROMOTIONS", "Promotions", "promotions"),
  {
    id: "moveDown",
    title: "Next thread",
    keys: [{ key: "j" }, { key: "arrowdown" }],
    when: LIST,
    // Shared with "moveUp", which shows nothing of its own.
    hint: { key: "↑↓", label: "navigate" },
    reference: { keys: ["j", "k"], description: "Navigate up / down" },
    run: "moveDown",
  },
  { id: "moveUp", title: "Previous thread", keys: [{ key: "k" }, { key: "arrowup" }], when: LIST, run: "moveUp" },
  {
    id: "open",
    title: "Open thread",
    keys: [{ key: "enter" }, { key: "arrowright" }, { key: "o" }],
    when: LIST,
    hint: { key: "→", label: "open" },
    reference: { keys: ["→", "Enter"], description: "Open thread" },
    run: "openSelected",
  },
  {
    id: "closeThread",
    title: "Back to the list",
    // u as in Gmail: back to the conversation list.
    keys: [{ key: "escape" }, { key: "arrowleft" }, { key: "u" }],
    when: ["reader"],
    hint: { key: "←", label: "back" },
    reference: { keys: ["←", "Esc", "u"], description: "Go back" },
    run: "closeThread",
  },
  {
    id: "closeSettings",
    title: "Close settings",
    keys: [{ key: "escape" }],
    when: ["settings"],
    hint: { key: "esc", label: "back" },
    run: "closeSettings",
  },
  {
    id: "archive",
    title: "Archive",
    keys: [{ key: "e" }],
    when: LIST,
    hint: { key: "e", label: "archive" },
    reference: { keys: ["e"], description: "Archive" },
    run: "archiveFromList",
  },
  {
    id: "archiveOpenThread",
    title: "Archive",
    keys: [{ key: "e" }],
    when: ["reader"],
    hint: { key: "e", label: "archive" },
    run: "archiveFromReader",
  },
  {
    id: "toggleStar",
    title: "Star / unstar",
    keys: [{ key: "s" }],
    when: LIST_AND_READER,
    hint: { key: "s", label: "star", hintIn: LIST },
    reference: { keys: ["s"], description: "Star / unstar" },
    run: "toggleStar",
  },
  {
    id: "trash",
    title: "Trash",
    keys: [{ key: "#" }],
    when: LIST,
    hint: { key: "#", label: "trash" },
    reference: { keys: ["#"], description: "Trash" },
    run: "trash",
  },
  { id: "trashOpenThread", title: "Trash", keys: [{ key: "#" }], when: ["reader"], run: "trashFromReader" },
  {
    id: "compose",
    title: "Compose",
    icon: "compose",
    keys: [{ key: "c" }],
    when: LIST,
    hint: { key: "c", label: "compose" },
    reference: { keys: ["c"], description: "Compose" },
    run: "startCompose",
  },
  {
    id: "reply",
    title: "Reply",
    keys: [{ key: "r" }],
    when: ["reader"],
    hint: { key: "r", label: "reply" },
    reference: { keys: ["r"], description: "Reply" },
    run: "openReply",
  },
  {
    id: "replyAll",
    title: "Reply all",
    icon: "replyAll",
    keys: [{ key: "a" }],
    when: ["reader"],
    hint: { key: "a", label: "reply all" },
    reference: { keys: ["a"], description: "Reply all" },
    run: "openReplyAll",
  },
  {
    id: "forward",
    title: "Forward",
    icon: "forward",
    keys: [{ key: "f" }],
    when: ["reader"],
    hint: { key: "f", label: "forward" },
    reference: { keys: ["f"], description: "Forward" },
    run: "forward",
  },
  {
    id: "showImages",
    title: "Show images",
    keys: [{ key: "i" }],
    when: ["reader"],
    reference: { keys: ["i"], description: "Show remote images" },
    run: "showImages",
  },
  {
    id: "search",
    title: "Search",
    icon: "search",
    keys: [{ key: "/" }],
    when: UNCOVERED_STATES,
    hint: { key: "/", label: "search", hintIn: ["list", "reader", "settings"] },
    reference: { keys: ["/"], description: "Search" },
    run: "openSearch",
  },
  {
    id: "palette",
    title: "Command palette",
    keys: [{ key: "k", meta: true }],
    when: UNCOVERED_STATES,
    hint: { key: "⌘K", label: "commands", hintIn: ["list", "reader", "settings"] },
    reference: { keys: ["⌘K"], description: "Command palette" },
    run: "openPalette",
  },
  {
    id: "closeReply",
    title: "Close the reply",
    keys: [{ key: "escape" }],
    when: ["reply"],
    inFields: true,
    run: "closeReply",
  },
  {
    id: "discardCompose",
    title: "Close, keeping the draft",
    keys: [{ key: "escape" }],
    when: ["compose"],
    inFields: true,
    hint: { key: "esc", label: "close" },
    run: "discardCompose",
  },
  {
    id: "showCc",
    title: "Add Cc recipients",
    keys: [{ key: "c", meta: true, shift: true }],
    when: ["compose"],
    inFields: true,
    run: "showCc",
  },
  {
    id: "showBcc",
    title: "Add Bcc recipients",
    keys: [{ key: "b", meta: true, shift: true }],
    when: ["compose"],
    inFields: true,
    run: "showBcc",
  },
  // From the palette only, while a form is open (Gmail has no key for it).
  { id: "attachFiles", title: "Attach files", icon: "attach", keys: [], when: [], run: "attachFiles" },
  {
    id: "send",
    title: "Send message",
    keys: [{ key: "enter", meta: true }],
    when: ["compose", "reply"],
    inFields: true,
    hint: { key: "⌘↩", label: "send", hintIn: ["compose"] },
    reference: { keys: ["⌘↩"], description: "Send message" },
    run: "send",
  },
  // Zoom as in a browser: Ctrl+= or Ctrl++ (Shift, the keypad), Ctrl+-, Ctrl+0; in every
  // view and overlay, in text fields too. The settings view shows the keys with the level.
  {
    id: "zoomIn",
    title: "Zoom in",
    keys: [{ key: "=", meta: true }, { key: "+", meta: true }],
    when: EVERY_STATE,
    inFields: true,
    run: "zoomIn",
  },
  { id: "zoomOut", title: "Zoom out", keys: [{ key: "-", meta: true }], when: EVERY_STATE, inFields: true, run: "zoomOut" },
  { id: "resetZoom", title: "Reset zoom", keys: [{ key: "0", meta: true }], when: EVERY_STATE, inFields: true, run: "resetZoom" },
  // Undo and redo of the typing in a text field: WebKitGTK keeps each field's edits but, unlike
  // a browser, binds no key to them. Ctrl+Shift+Z is matched before Ctrl+Z, which ignores Shift.
  { id: "undoEdit", title: "Undo typing", keys: [{ key: "z", meta: true }], when: EVERY_STATE, inFields: true, run: "undoEdit" },
  {
    id: "redoEdit",
    title: "Redo typing",
    keys: [{ key: "z", meta: true, shift: true }, { key: "y", meta: true }],
    when: EVERY_STATE,
    inFields: true,
    run: "redoEdit",
  },
  { id: "closeSearch", title: "Close search", keys: [{ key: "escape" }], when: ["search"], inFields: true, run: "closeSearch" },
  { id: "closePalette", title: "Close the palette", keys: [{ key: "escape" }], when: ["palette"], inFields: true, run: "closePalette" },
  // Shift+Space comes before Space, whose plain chord ignores Shift.
  scrollCommand("scrollPageUp", "Scroll up a page", [{ key: " ", shift: true }, { key: "pageup" }], "pageUp"),
  scrollCommand("scrollPageDown", "Scroll down a page", [{ key: " " }, { key: "pagedown" }], "pageDown"),
  scrollCommand("scrollLineUp", "Scroll up a line", [{ key: "arrowup" }], "lineUp"),
  scrollCommand("scrollLineDown", "Scroll down a line", [{ key: "arrowdown" }], "lineDown"),
  scrollCommand("scrollTop", "Scroll to the top", [{ key: "home" }], "top"),
  scrollCommand("scrollBottom", "Scroll to the bottom", [{ key: "end" }], "bottom"),
  { id: "toggleTheme", title: "Toggle theme", icon: "theme", keys: [], when: [], run: "toggleTheme" },
  { id: "settings", title: "Settings", icon: "settings", keys: [], when: [], run: "openSettings" },
  {
    id: "undo",
    title: "Undo",
    icon: "undo",
    keys: [{ key: "z" }],
    when: LIST_AND_READER,
    paletteKey: "z",
    reference: { keys: ["z"], description: "Undo" },
    run: "undo",
  },
  {
    id: "markUnread",
    title: "Mark as unread",
    icon: "unread",
    keys: [{ key: "u", shift: true }],
    when: LIST_AND_READER,
    paletteKey: "⇧U",
    reference: { keys: ["⇧U"], description: "Mark as unread" },
    run: "markUnread",
  },
  {
    id: "markRead",
    title: "Mark as read",
    icon: "read",
    keys: [{ key: "i", shift: true }],
    when: LIST_AND_READER,
    paletteKey: "⇧I",
    reference: { keys: ["⇧I"], description: "Mark as read" },
    run: "markRead",
  },
  {
    id: "reportSpam",
    title: "Report spam",
    icon: "spam",
    keys: [{ key: "!" }],
    when: LIST_AND_READER,
    paletteKey: "!",
    reference: { keys: ["!"], description: "Report spam" },
    run: "reportSpam",
  },
  {
    id: "label",
    title: "Label as...",
    icon: "label",
    keys: [{ key: "l" }],
    when: LIST_AND_READER,
    paletteKey: "l",
    reference: { keys: ["l"], description: "Label" },
    run: "openLabelPicker",
  },
  {
    id: "moveTo",
    title: "Move to...",
    icon: "move",
    keys: [{ key: "v" }],
    when: LIST_AND_READER,
    paletteKey: "v",
    reference: { keys: ["v"], description: "Move to" },
    run: "openMovePicker",
  },
  {
    id: "toggleSelection",
    title: "Select thread",
    keys: [{ key: "x" }],
    when: LIST,
    reference: { keys: ["x"], description: "Select / unselect thread" },
    run: "toggleSelection",
  },
  {
    id: "extendSelectionDown",
    title: "Extend selection down",
    keys: [{ key: "j", shift: true }, { key: "arrowdown", shift: true }],
    when: LIST,
    reference: { keys: ["⇧J", "⇧K"], description: "Extend selection down / up" },
    run: "extendSelectionDown",
  },
  {
    id: "extendSelectionUp",
    title: "Extend selection up",
    keys: [{ key: "k", shift: true }, { key: "arrowup", shift: true }],
    when: LIST,
    run: "extendSelectionUp",
  },
  {
    id: "selectAll",
    title: "Select all",
    icon: "selectAll",
    keys: [{ key: "a" }],
    after: "*",
    when: LIST,
    paletteKey: "* a",
    reference: { keys: ["*", "a"], description: "Select all" },
    run: "selectAll",
  },
  {
    id: "selectNone",
    title: "Select none",
    keys: [{ key: "n" }],
    after: "*",
    when: LIST,
    reference: { keys: ["*", "n"], description: "Select none" },
    run: "selectNone",
  },
  selectWhere("read", "r", "Select read"),
  selectWhere("unread", "u", "Select unread"),
  selectWhere("starred", "s", "Select starred"),
  selectWhere("unstarred", "t", "Select unstarred"),
  {
    id: "markImportant",
    title: "Mark as important",
    icon: "important",
    keys: [{ key: "+" }, { key: "=" }],
    when: LIST_AND_READER,
    paletteKey: "+",
    reference: { keys: ["+", "="], description: "Mark as important" },
    run: "markImportant",
  },
  {
    id: "markNotImportant",
    title: "Mark as not important",
    icon: "important",
    keys: [{ key: "-" }],
    when: LIST_AND_READER,
    paletteKey: "-",
    reference: { keys: ["-"], description: "Mark as not important" },
    run: "markNotImportant",
  },
  {
    id: "removeFromView",
    title: "Remove from this view",
    keys: [{ key: "y" }],
    when: LIST,
    reference: { keys: ["y"], description: "Remove label (out of this view)" },
    run: "removeFromView",
  },
  { id: "removeOpenThread", title: "Remove from this view", keys: [{ key: "y" }], when: ["reader"], run: "removeAndGo" },
  {
    id: "newerThread",
    title: "Newer conversation",
    keys: [{ key: "k" }],
    when: ["reader"],
    reference: { keys: ["k", "j"], description: "Newer / older conversation (in a thread)" },
    run: "openNeighbour",
    argument: "newer",
  },
  { id: "olderThread", title: "Older conversation", keys: [{ key: "j" }], when: ["reader"], run: "openNeighbour", argument: "older" },
  {
    id: "archiveAndOlder",
    title: "Archive and go to the older conversation",
    keys: [{ key: "}" }],
    when: ["reader"],
    reference: { keys: ["{", "}"], description: "Archive and go to the newer / older conversation" },
    run: "archiveAndGo",
    argument: "older",
  },
  { id: "archiveAndNewer", title: "Archive and go to the newer conversation", keys: [{ key: "{" }], when: ["reader"], run: "archiveAndGo", argument: "newer" },
  {
    id: "removeAndOlder",
    title: "Remove from this view and go to the older conversation",
    keys: [{ key: "]" }],
    when: ["reader"],
    reference: { keys: ["[", "]"], description: "Remove from this view and go to the newer / older conversation" },
    run: "removeAndGo",
    argument: "older",
  },
  {
    id: "removeAndNewer",
    title: "Remove from this view and go to the newer conversation",
    keys: [{ key: "[" }],
    when: ["reader"],
    run: "removeAndGo",
    argument: "newer",
  },
  {
    id: "nextMessage",
    title: "Next message",
    keys: [{ key: "n" }],
    when: ["reader"],
    reference: { keys: ["n", "p"], description: "Next / previous message" },
    run: "stepMessage",
    argument: "next",
  },
  { id: "previousMessage", title: "Previous message", keys: [{ key: "p" }], when: ["reader"], run: "stepMessage", argument: "previous" },
  {
    id: "update",
    title: "Update conversation",
    keys: [{ key: "n", shift: true }],
    when: LIST_AND_READER,
    reference: { keys: ["⇧N"], description: "Update conversation (or the list)" },
    run: "update",
  },
  {
    id: "saveDraft",
    title: "Save draft",
    keys: [{ key: "s", meta: true }],
    when: ["compose", "reply"],
    inFields: true,
    reference: { keys: ["⌘S"], description: "Save draft" },
    run: "saveDraft",
  },
  {
    id: "moreActions",
    title: "More actions",
    keys: [{ key: "." }],
    when: BROWSING,
    reference: { keys: ["."], description: "More actions (the command palette)" },
    run: "openPalette",
  },
  goTo("INBOX", "i", "Inbox"),
  goTo("STARRED", "s", "Starred"),
  goTo("SENT", "t", "Sent"),
  goTo("DRAFT", "d", "Drafts"),
  goTo("ALL_MAIL", "a", "All Mail"),
  {
    id: "goToLabel",
    title: "Go to label...",
    keys: [{ key: "l" }],
    after: "g",
    when: BROWSING,
    reference: { keys: ["g", "l"], description: "Go to label" },
    run: "openGoToPicker",
  },
  {
    id: "shortcuts",
    title: "Keyboard shortcuts",
    icon: "keyboard",
    keys: [{ key: "?" }],
    when: UNCOVERED_STATES,
    paletteKey: "?",
    reference: { keys: ["?"], description: "Keyboard shortcuts" },
    run: "openShortcuts",
  },
];

/** The keys that begin a two-key sequence. */
export const SEQUENCE_KEYS: ReadonlySet<string> = new Set(COMMANDS.flatMap((command) => (command.after ? [command.after] : [])));

/** How long the second key of a sequence may take. */
export const SEQUENCE_TIMEOUT_MS = 1_000;
