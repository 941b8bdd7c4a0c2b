import { describe, expect, it } from "vitest";
import type { KeyPress } from "./keyPress";
import { COMMANDS, type KeyState, type Operations } from "./registry";
import { beginsSequence, hintsFor, offeredCommands, paletteCommands, resolveCommand, runCommand, shortcutReference } from "./resolve";

const press = (key: string, modifiers: Partial<KeyPress> = {}): KeyPress => ({
  key,
  targetTag: "BODY",
  ctrl: false,
  meta: false,
  shift: false,
  ...modifiers,
});

const idOf = (state: KeyState, keyPress: KeyPress) => resolveCommand(COMMANDS, state, keyPress)?.id;

describe("resolveCommand", () => {
  it.each<[KeyState, string, KeyPress, string | undefined]>([
    ["list", "j", press("j"), "moveDown"],
    ["list", "Shift+J extends the selection", press("J", { shift: true }), "extendSelectionDown"],
    ["list", "Shift+K extends the selection", press("K", { shift: true }), "extendSelectionUp"],
    ["list", "Shift+ArrowDown", press("ArrowDown", { shift: true }), "extendSelectionDown"],
    ["list", "Shift+E, as e", press("E", { shift: true }), "archive"],
    ["list", "z", press("z"), "undo"],
    ["reader", "z", press("z"), "undo"],
    ["list", "Shift+U", press("U", { shift: true }), "markUnread"],
    ["reader", "Shift+U", press("U", { shift: true }), "markUnread"],
    ["list", "u is not bound", press("u"), undefined],
    ["list", "Shift+I", press("I", { shift: true }), "markRead"],
    ["list", "a capital U without the Shift flag", press("U"), "markUnread"],
    ["list", "!", press("!", { shift: true }), "reportSpam"],
    ["reader", "!", press("!", { shift: true }), "reportSpam"],
    ["list", "l", press("l"), "label"],
    ["reader", "v", press("v"), "moveTo"],
    ["list", "x", press("x"), "toggleSelection"],
    ["reader", "x", press("x"), undefined],
    ["list", "?", press("?", { shift: true }), "shortcuts"],
    ["settings", "?", press("?", { shift: true }), "shortcuts"],
    ["compose", "? typed in a field", press("?", { shift: true, targetTag: "TEXTAREA" }), undefined],
    ["search", "?", press("?", { shift: true }), undefined],
    ["list", "i alone", press("i"), undefined],
    ["list", "a alone", press("a"), undefined],
    ["list", "Ctrl+J", press("j", { ctrl: true }), undefined],
    ["list", "ArrowDown", press("ArrowDown"), "moveDown"],
    ["list", "k", press("k"), "moveUp"],
    ["list", "Ctrl+K", press("k", { ctrl: true }), "palette"],
    ["list", "Meta+K", press("K", { meta: true }), "palette"],
    ["list", "Enter", press("Enter"), "open"],
    ["list", "ArrowRight", press("ArrowRight"), "open"],
    ["list", "o", press("o"), "open"],
    ["list", "e", press("e"), "archive"],
    ["list", "#", press("#", { shift: true }), "trash"],
    ["list", "s", press("s"), "toggleStar"],
    ["list", "c", press("c"), "compose"],
    ["list", "/", press("/"), "search"],
    ["list", "r", press("r"), undefined],
    ["list", "Escape", press("Escape"), undefined],
    ["list", "a key inherited from Object", press("constructor"), undefined],
    ["list", "j typed in an input", press("j", { targetTag: "INPUT" }), undefined],
    ["list", "Ctrl+K typed in a textarea", press("k", { ctrl: true, targetTag: "TEXTAREA" }), undefined],
    ["reader", "Escape", press("Escape"), "closeThread"],
    ["reader", "ArrowLeft", press("ArrowLeft"), "closeThread"],
    ["reader", "e", press("e"), "archiveOpenThread"],
    ["reader", "r", press("r"), "reply"],
    ["reader", "j: the older conversation", press("j"), "olderThread"],
    ["reader", "Ctrl+K", press("k", { ctrl: true }), "palette"],
    ["reader", "Space", press(" "), "scrollPageDown"],
    ["reader", "Shift+Space", press(" ", { shift: true }), "scrollPageUp"],
    ["reader", "PageDown", press("PageDown"), "scrollPageDown"],
    ["reader", "PageUp", press("PageUp"), "scrollPageUp"],
    ["reader", "ArrowDown", press("ArrowDown"), "scrollLineDown"],
    ["reader", "ArrowUp", press("ArrowUp"), "scrollLineUp"],
    ["reader", "Home", press("Home"), "scrollTop"],
    ["reader", "End", press("End"), "scrollBottom"],
    ["list", "Space", press(" "), undefined],
    ["reply", "Space typed in the reply", press(" ", { targetTag: "TEXTAREA" }), undefined],
    ["search", "Escape in the query", press("Escape", { targetTag: "INPUT" }), "closeSearch"],
    ["palette", "Escape in the query", press("Escape", { targetTag: "INPUT" }), "closePalette"],
    ["reply", "Escape", press("Escape"), "closeReply"],
    ["reply", "Escape typed in the reply", press("Escape", { targetTag: "TEXTAREA" }), "closeReply"],
    ["reply", "Ctrl+Enter typed in the reply", press("Enter", { ctrl: true, targetTag: "TEXTAREA" }), "send"],
    ["reply", "e", press("e"), undefined],
    ["reply", "/", press("/"), "search"],
    ["compose", "Escape in a field", press("Escape", { targetTag: "INPUT" }), "discardCompose"],
    ["compose", "Meta+Enter in a field", press("Enter", { meta: true, targetTag: "TEXTAREA" }), "send"],
    ["compose", "Enter in a field", press("Enter", { targetTag: "TEXTAREA" }), undefined],
    ["compose", "c", press("c"), undefined],
    ["compose", "Ctrl+K", press("k", { ctrl: true }), "palette"],
    ["settings", "Escape", press("Escape"), "closeSettings"],
    ["settings", "/", press("/"), "search"],
    ["search", "/", press("/"), undefined],
    ["search", "j", press("j"), undefined],
    ["palette", "Ctrl+K", press("k", { ctrl: true }), undefined],
    ["palette", "e", press("e"), undefined],
  ])("%s: %s", (state, _name, keyPress, expected) => {
    expect(idOf(state, keyPress)).toBe(expected);
  });

  // The keys of Gmail's list that Tarnwell had none of its own for.
  it.each<[KeyState, string, KeyPress, string | undefined]>([
    ["list", "+ (Shift and =)", press("+", { shift: true }), "markImportant"],
    ["reader", "=", press("="), "markImportant"],
    ["list", "+ on the keypad", press("+", { code: "NumpadAdd" }), "markImportant"],
    ["reader", "-", press("-"), "markNotImportant"],
    ["list", "Ctrl+- still zooms out", press("-", { ctrl: true }), "zoomOut"],
    ["list", "Ctrl+= still zooms in", press("=", { ctrl: true }), "zoomIn"],
    ["compose", "- typed in a field", press("-", { targetTag: "TEXTAREA" }), undefined],
    ["list", "y", press("y"), "removeFromView"],
    ["reader", "y", press("y"), "removeOpenThread"],
    ["reader", "s stars the open thread", press("s"), "toggleStar"],
    ["reader", "# trashes the open thread", press("#", { shift: true }), "trashOpenThread"],
    ["reader", "k: the newer conversation", press("k"), "newerThread"],
    ["reader", "Ctrl+K is still the palette", press("k", { ctrl: true }), "palette"],
    ["reader", "u: back to the list", press("u"), "closeThread"],
    ["reader", "Shift+U still marks unread", press("U", { shift: true }), "markUnread"],
    ["reader", "}", press("}", { shift: true }), "archiveAndOlder"],
    ["reader", "{", press("{", { shift: true }), "archiveAndNewer"],
    ["reader", "]", press("]"), "removeAndOlder"],
    ["reader", "[", press("["), "removeAndNewer"],
    ["list", "] is the reader's only", press("]"), undefined],
    ["reader", "n", press("n"), "nextMessage"],
    ["reader", "Shift+N updates the conversation", press("N", { shift: true }), "update"],
    ["list", "Shift+N updates the list", press("N", { shift: true }), "update"],
    ["list", "Russian: Shift and the N key", press("Т", { code: "KeyN", shift: true }), "update"],
    ["reader", "p", press("p"), "previousMessage"],
    ["reply", "n typed in the reply", press("n", { targetTag: "TEXTAREA" }), undefined],
    ["compose", "Ctrl+S in a field", press("s", { ctrl: true, targetTag: "TEXTAREA" }), "saveDraft"],
    ["reply", "Ctrl+S in the reply", press("s", { ctrl: true, targetTag: "TEXTAREA" }), "saveDraft"],
    ["list", "Ctrl+S in the list is no command", press("s", { ctrl: true }), undefined],
    ["list", ".", press("."), "moreActions"],
    ["reader", ".", press("."), "moreActions"],
    ["compose", ". typed in a field", press(".", { targetTag: "INPUT" }), undefined],
  ])("%s: %s", (state, _name, keyPress, expected) => {
    expect(idOf(state, keyPress)).toBe(expected);
  });

  // Keys as WebKitGTK reports them on German, French, Russian and Greek layouts
  // and with Caps Lock on (`key`, `code`).
  it.each<[KeyState, string, KeyPress, string | undefined]>([
    ["list", "Russian: the J key types о", press("о", { code: "KeyJ" }), "moveDown"],
    ["list", "Russian: the K key types л", press("л", { code: "KeyK" }), "moveUp"],
    ["list", "Russian: Shift and the J key type О", press("О", { code: "KeyJ", shift: true }), "extendSelectionDown"],
    ["list", "Russian: Shift and the U key", press("Г", { code: "KeyU", shift: true }), "markUnread"],
    ["list", "Russian: the E key types у", press("у", { code: "KeyE" }), "archive"],
    ["list", "Russian: Ctrl and the K key", press("л", { code: "KeyK", ctrl: true }), "palette"],
    ["list", "Russian: a letter typed in a field", press("о", { code: "KeyJ", targetTag: "INPUT" }), undefined],
    ["list", "Russian: Shift+7 types ?", press("?", { code: "Digit7", shift: true }), "shortcuts"],
    ["list", "Russian: Shift+3 types № (no # on the layout)", press("№", { code: "Digit3", shift: true }), undefined],
    ["compose", "Russian: Ctrl+Shift and the C key in a field", press("С", { code: "KeyC", ctrl: true, shift: true, targetTag: "INPUT" }), "showCc"],
    ["reader", "Greek: the R key types ρ", press("ρ", { code: "KeyR" }), "reply"],
    ["list", "Russian, Caps Lock on: the J key types О", press("О", { code: "KeyJ", capsLock: true }), "moveDown"],
    ["list", "German: z where the keyboard prints it (the Y key)", press("z", { code: "KeyY" }), "undo"],
    ["list", "German: y on the Z key removes from the view, it does not undo", press("y", { code: "KeyZ" }), "removeFromView"],
    ["list", "German: ö stays ö", press("ö", { code: "Semicolon" }), undefined],
    ["list", "German: # on its own key", press("#", { code: "Backslash" }), "trash"],
    ["list", "German: / is Shift+7", press("/", { code: "Digit7", shift: true }), "search"],
    ["list", "French: a on the Q key", press("a", { code: "KeyQ" }), undefined],
    ["list", "French: é on the 2 key is no command", press("é", { code: "Digit2" }), undefined],
    ["list", "French: ! on its own key", press("!", { code: "Slash" }), "reportSpam"],
    ["list", "French: # with AltGr", press("#", { code: "Digit3" }), "trash"],
    ["list", "French: Ctrl and the 0 key (à)", press("à", { code: "Digit0", ctrl: true }), "resetZoom"],
    ["compose", "French: Ctrl and the 0 key in a field", press("à", { code: "Digit0", ctrl: true, targetTag: "TEXTAREA" }), "resetZoom"],
    ["list", "French: the 0 key alone types à, no command", press("à", { code: "Digit0" }), undefined],
    ["list", "French: Ctrl and the 6 key types -", press("-", { code: "Digit6", ctrl: true }), "zoomOut"],
    ["list", "German: Ctrl and Shift+0 types =", press("=", { code: "Digit0", ctrl: true, shift: true }), "zoomIn"],
    ["list", "French: Ctrl and the 3 key types \"", press('"', { code: "Digit3", ctrl: true }), undefined],
    ["list", "Caps Lock on: J is j", press("J", { code: "KeyJ", capsLock: true }), "moveDown"],
    ["list", "Caps Lock on: K is k", press("K", { code: "KeyK", capsLock: true }), "moveUp"],
    ["list", "Caps Lock on: U is u, no command", press("U", { code: "KeyU", capsLock: true }), undefined],
    ["reader", "Caps Lock on: I shows images", press("I", { code: "KeyI", capsLock: true }), "showImages"],
    ["list", "Caps Lock on, Shift held: j extends", press("j", { code: "KeyJ", capsLock: true, shift: true }), "extendSelectionDown"],
    ["list", "Caps Lock on: E archives", press("E", { code: "KeyE", capsLock: true }), "archive"],
    ["list", "Caps Lock on: Ctrl+K", press("K", { code: "KeyK", capsLock: true, ctrl: true }), "palette"],
    ["compose", "Ctrl+Z in a field undoes the typing", press("z", { ctrl: true, targetTag: "INPUT" }), "undoEdit"],
    ["reply", "Ctrl+Shift+Z in the reply redoes it", press("Z", { ctrl: true, shift: true, targetTag: "TEXTAREA" }), "redoEdit"],
    ["search", "Ctrl+Y in the query redoes it", press("y", { ctrl: true, targetTag: "INPUT" }), "redoEdit"],
    ["compose", "Caps Lock on: Ctrl+Z undoes", press("Z", { ctrl: true, capsLock: true, targetTag: "INPUT" }), "undoEdit"],
    ["compose", "Russian: Ctrl and the Z key", press("я", { code: "KeyZ", ctrl: true, targetTag: "INPUT" }), "undoEdit"],
    ["list", "z is still the list's undo", press("z"), "undo"],
  ])("%s: %s", (state, _name, keyPress, expected) => {
    expect(idOf(state, keyPress)).toBe(expected);
  });

  it.each<[KeyState, string, KeyPress, string | undefined]>([
    ["list", "Russian: the G key, then the I key", press("ш", { code: "KeyI" }), "goToINBOX"],
    ["reader", "Russian: the G key, then the S key", press("ы", { code: "KeyS" }), "goToSTARRED"],
  ])("%s after the G key: %s", (state, _name, keyPress, expected) => {
    expect(resolveCommand(COMMANDS, state, keyPress, "g")?.id).toBe(expected);
    expect(beginsSequence(COMMANDS, state, press("п", { code: "KeyG" }))).toBe(true);
  });

  it.each<[KeyState, string, KeyPress, string | undefined]>([
    ["list", "g i", press("i"), "goToINBOX"],
    ["reader", "g s", press("s"), "goToSTARRED"],
    ["settings", "g t", press("t"), "goToSENT"],
    ["list", "g d", press("d"), "goToDRAFT"],
    ["list", "g a", press("a"), "goToALL_MAIL"],
    ["reader", "g l", press("l"), "goToLabel"],
    ["list", "g s, not star", press("s"), "goToSTARRED"],
    ["list", "g then j moves", press("j"), "moveDown"],
    ["compose", "g i in a field", press("i", { targetTag: "INPUT" }), undefined],
  ])("%s after g: %s", (state, _name, keyPress, expected) => {
    expect(resolveCommand(COMMANDS, state, keyPress, "g")?.id).toBe(expected);
  });

  it.each<[string, KeyPress, string | undefined]>([
    ["* a", press("a"), "selectAll"],
    ["* n", press("n"), "selectNone"],
    ["* r", press("r"), "selectRead"],
    ["* u", press("u"), "selectUnread"],
    ["* s, not star", press("s"), "selectStarred"],
    ["* t", press("t"), "selectUnstarred"],
    ["* then e archives", press("e"), "archive"],
  ])("list after *: %s", (_name, keyPress, expected) => {
    expect(resolveCommand(COMMANDS, "list", keyPress, "*")?.id).toBe(expected);
  });

  it.each<[KeyState, KeyPress, boolean]>([
    ["list", press("g"), true],
    ["reader", press("g"), true],
    ["list", press("*", { shift: true }), true],
    ["reader", press("*", { shift: true }), false],
    ["compose", press("g", { targetTag: "TEXTAREA" }), false],
    ["list", press("g", { ctrl: true }), false],
    ["list", press("j"), false],
  ])("%s: %o begins a sequence: %s", (state, keyPress, expected) => {
    expect(beginsSequence(COMMANDS, state, keyPress)).toBe(expected);
  });

  it("leaves out the commands whose operation is not offered", () => {
    const offered = offeredCommands({ moveDown: () => {}, openPalette: () => {} });
    expect(resolveCommand(offered, "list", press("j"))?.id).toBe("moveDown");
    expect(resolveCommand(offered, "list", press("/"))).toBeUndefined();
    expect(resolveCommand(offered, "list", press("k", { meta: true }))?.id).toBe("palette");
  });

  it("runs a command's operation with its argument", () => {
    const seen: string[] = [];
    const operations: Operations = { switchLabel: (id) => seen.push(`label ${id}`), trash: () => seen.push("trash") };
    runCommand(COMMANDS.find((command) => command.id === "TRASH")!, operations);
    runCommand(COMMANDS.find((command) => command.id === "trash")!, operations);
    runCommand(COMMANDS.find((command) => command.id === "reply")!, operations);
    expect(seen).toEqual(["label TRASH", "trash"]);
  });

  it("gives every command its own id", () => {
    const ids = COMMANDS.map((command) => command.id);
    expect(new Set(ids).size).toBe(ids.length);
  });
});

const hintTexts = (state: KeyState) => hintsFor(state).map((hint) => `${hint.key} ${hint.label}`);

describe("lists drawn from the registry", () => {
  it.each<[KeyState, string[]]>([
    ["list", ["↑↓ navigate", "→ open", "e archive", "s star", "# trash", "c compose", "/ search", "⌘K commands"]],
    ["reader", ["← back", "e archive", "r reply", "a reply all", "f forward", "/ search", "⌘K commands"]],
    ["compose", ["esc close", "⌘↩ send"]],
    ["settings", ["esc back", "/ search", "⌘K commands"]],
  ])("hints of the %s", (state, expected) => {
    expect(hintTexts(state)).toEqual(expected);
  });

  it("the shortcut reference, in order", () => {
    expect(shortcutReference().map((entry) => [entry.keys.join(" "), entry.description])).toEqual([
      ["j k", "Navigate up / down"],
      ["→ Enter", "Open thread"],
      ["← Esc u", "Go back"],
      ["e", "Archive"],
      ["s", "Star / unstar"],
      ["#", "Trash"],
      ["c", "Compose"],
      ["r", "Reply"],
      ["a", "Reply all"],
      ["f", "Forward"],
      ["i", "Show remote images"],
      ["/", "Search"],
      ["⌘K", "Command palette"],
      ["⌘↩", "Send message"],
      ["z", "Undo"],
      ["⇧U", "Mark as unread"],
      ["⇧I", "Mark as read"],
      ["!", "Report spam"],
      ["l", "Label"],
      ["v", "Move to"],
      ["x", "Select / unselect thread"],
      ["⇧J ⇧K", "Extend selection down / up"],
      ["* a", "Select all"],
      ["* n", "Select none"],
      ["* r", "Select read"],
      ["* u", "Select unread"],
      ["* s", "Select starred"],
      ["* t", "Select unstarred"],
      ["+ =", "Mark as important"],
      ["-", "Mark as not important"],
      ["y", "Remove label (out of this view)"],
      ["k j", "Newer / older conversation (in a thread)"],
      ["{ }", "Archive and go to the newer / older conversation"],
      ["[ ]", "Remove from this view and go to the newer / older conversation"],
      ["n p", "Next / previous message"],
      ["⇧N", "Update conversation (or the list)"],
      ["⌘S", "Save draft"],
      [".", "More actions (the command palette)"],
      ["g i", "Go to Inbox"],
      ["g s", "Go to Starred"],
      ["g t", "Go to Sent"],
      ["g d", "Go to Drafts"],
      ["g a", "Go to All Mail"],
      ["g l", "Go to label"],
      ["?", "Keyboard shortcuts"],
    ]);
  });

  it("the palette's commands, in order, with the two shortcuts", () => {
    expect(paletteCommands().map((command) => [command.id, command.title, command.icon, command.hint?.key])).toEqual([
      ["INBOX", "Inbox", "inbox", undefined],
      ["STARRED", "Starred", "star", undefined],
      ["SENT", "Sent", "send", undefined],
      ["DRAFT", "Drafts", "draft", undefined],
      ["SPAM", "Spam", "spam", undefined],
      ["TRASH", "Trash", "trash", undefined],
      ["CATEGORY_SOCIAL", "Social", "social", undefined],
      ["CATEGORY_UPDATES", "Updates", "updates", undefined],
      ["CATEGORY_FORUMS", "Forums", "forums", undefined],
      ["CATEGORY_PROMOTIONS", "Promotions", "promotions", undefined],
      ["compose", "Compose", "compose", "c"],
      ["replyAll", "Reply all", "replyAll", "a"],
      ["forward", "Forward", "forward", "f"],
      ["search", "Search", "search", "/"],
      ["attachFiles", "Attach files", "attach", undefined],
      ["toggleTheme", "Toggle theme", "theme", undefined],
      ["settings", "Settings", "settings", undefined],
      ["undo", "Undo", "undo", undefined],
      ["markUnread", "Mark as unread", "unread", undefined],
      ["markRead", "Mark as read", "read", undefined],
      ["reportSpam", "Report spam", "spam", undefined],
      ["label", "Label as...", "label", undefined],
      ["moveTo", "Move to...", "move", undefined],
      ["selectAll", "Select all", "selectAll", undefined],
      ["markImportant", "Mark as important", "important", undefined],
      ["markNotImportant", "Mark as not important", "important", undefined],
      ["shortcuts", "Keyboard shortcuts", "keyboard", undefined],
    ]);
  });
});
