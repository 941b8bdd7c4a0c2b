import { describe, expect, it } from "vitest";
import { createKeyOwner, TEXT_STATES } from "./keyOwner";
import type { KeyPress } from "./keyPress";
import type { KeyState, OperationName, Operations } from "./registry";

// A small screen: each operation moves the state as the mailbox view's would.
const MOVES: Partial<Record<OperationName, KeyState>> = {
  openSelected: "reader",
  closeThread: "list",
  startCompose: "compose",
  discardCompose: "list",
  openReply: "reply",
  closeReply: "reader",
  openSearch: "search",
  closeSearch: "list",
  openPalette: "palette",
  closePalette: "list",
  closeSettings: "list",
};
const STAYS: OperationName[] = ["moveDown", "moveUp", "archiveFromList", "archiveFromReader", "toggleStar", "trash", "undoEdit"];

/**
 * When the text field of a state is there: "drawn" as soon as the state is
 * entered (the render after each key), "late" only once every key was typed,
 * "never" not at all.
 */
type Fields = "drawn" | "late" | "never";

function press(spec: string): KeyPress {
  const parts = spec.split("+");
  const key = parts.at(-1)!;
  return { key, targetTag: undefined, ctrl: parts.includes("Ctrl"), meta: false, shift: parts.includes("Shift") };
}

function drive(start: KeyState, keys: readonly string[], fields: Fields): string[] {
  let state = start;
  const log: string[] = [];
  const operations: Operations = {};
  for (const [name, next] of Object.entries(MOVES)) {
    operations[name as OperationName] = () => {
      log.push(name);
      state = next;
    };
  }
  for (const name of STAYS) operations[name] = () => log.push(name);
  const owner = createKeyOwner({ state: () => state, operations, defer: (next) => next() });
  const claimed = new Set<KeyState>();
  const draw = () => {
    if (!TEXT_STATES.has(state) || claimed.has(state)) return;
    const fieldState = state;
    claimed.add(fieldState);
    owner.claimField(fieldState, { focus: () => log.push(`focus ${fieldState}`), type: (p) => log.push(`${fieldState} ${p.key}`) });
  };
  for (const key of keys) {
    // Once a field is drawn the browser types into it; the owner sees only the keys typed elsewhere.
    if (fields === "drawn" && claimed.has(state)) {
      log.push(`${state} ${key}`);
      continue;
    }
    owner.press(press(key));
    if (fields === "drawn") draw();
  }
  if (fields === "late") draw();
  return log;
}

describe("the key owner", () => {
  it.each<[string, KeyState, string, Fields, string[]]>([
    ["list keys in order", "list", "j j e s #", "drawn", ["moveDown", "moveDown", "archiveFromList", "toggleStar", "trash"]],
    ["Enter then r opens the reply", "list", "Enter r", "drawn", ["openSelected", "openReply", "focus reply"]],
    ["r then e types into the reply, never archives", "reader", "r e", "late", ["openReply", "focus reply", "reply e"]],
    ["c then an address, first letter included", "list", "c j e s", "late", ["startCompose", "focus compose", "compose j", "compose e", "compose s"]],
    ["/ then letters", "list", "/ s o", "late", ["openSearch", "focus search", "search s", "search o"]],
    ["Escape closing the palette, then / and a query", "palette", "Escape / l e a", "late",
      ["closePalette", "openSearch", "focus search", "search l", "search e", "search a"]],
    ["Escape leaves a text state whose field never came", "reader", "r x y Escape e", "never", ["openReply", "closeReply", "archiveFromReader"]],
    ["Ctrl+K runs while a field is missing", "list", "c Ctrl+k", "never", ["startCompose", "openPalette"]],
    ["Ctrl+Z typed before the field waits for it, the text before it kept", "list", "c a b Ctrl+z", "late",
      ["startCompose", "focus compose", "compose a", "compose b", "compose z"]],
    ["Ctrl+Z typed in the list outside a field", "list", "Ctrl+z", "drawn", ["undoEdit"]],
    ["unbound keys are left to the browser", "list", "x Tab", "drawn", []],
    ["the reader's keys", "reader", "ArrowLeft Enter e", "drawn", ["closeThread", "openSelected", "archiveFromReader"]],
    ["Shift+J acts as j", "list", "Shift+J", "drawn", ["moveDown"]],
  ])("%s", (_name, start, keys, fields, expected) => {
    expect(drive(start, keys.split(" "), fields)).toEqual(expected);
  });

  it("drops held keys when something other than a key changed the state", () => {
    let state: KeyState = "list";
    const typed: string[] = [];
    const owner = createKeyOwner({ state: () => state, operations: { startCompose: () => (state = "compose"), archiveFromList: () => typed.push("archive") } });
    owner.press(press("c"));
    owner.press(press("e"));
    state = "list";
    owner.press(press("e"));
    owner.claimField("compose", { focus: () => {}, type: (p) => typed.push(p.key) });
    expect(typed).toEqual(["archive"]);
  });

  it("types one held key per turn, so the views draw each before the next (a send reads the text)", () => {
    let state: KeyState = "reader";
    const turns: (() => void)[] = [];
    const typed: string[] = [];
    const owner = createKeyOwner({
      state: () => state,
      operations: { openReply: () => (state = "reply") },
      defer: (next) => turns.push(next),
    });
    for (const key of ["r", "o", "k", "Ctrl+Enter"]) owner.press(press(key));
    owner.claimField("reply", { focus: () => {}, type: (p) => typed.push(p.key) });
    expect(typed).toEqual(["o"]);
    owner.press(press("x"));
    while (turns.length > 0) turns.shift()!();
    expect(typed).toEqual(["o", "k", "Enter", "x"]);
  });

  it("answers whether it took a key, so the browser keeps the rest", () => {
    const owner = createKeyOwner({ state: () => "reader", operations: { scrollReader: () => {} } });
    expect(owner.press(press(" "))).toBe(true);
    expect(owner.press(press("Tab"))).toBe(false);
  });
});

describe("two-key sequences", () => {
  function sequenceOwner(clock: { now: number }) {
    const log: string[] = [];
    const operations: Operations = {
      switchLabel: (label) => log.push(`go ${label}`),
      toggleStar: () => log.push("star"),
      selectAll: () => log.push("select all"),
      archiveFromList: () => log.push("archive"),
    };
    const owner = createKeyOwner({ state: () => "list", operations, defer: (next) => next(), now: () => clock.now });
    return { owner, log };
  }

  it.each<[string, string[], number, string[]]>([
    ["g s goes to Starred rather than starring", ["g", "s"], 0, ["go STARRED"]],
    ["* a selects all", ["Shift+*", "a"], 0, ["select all"]],
    ["g then s after more than a second stars", ["g", "s"], 1_500, ["star"]],
    ["g then a key of no sequence acts on its own", ["g", "e"], 0, ["archive"]],
    ["g g i still goes to the Inbox", ["g", "g", "i"], 0, ["go INBOX"]],
  ])("%s", (_name, keys, pause, expected) => {
    const clock = { now: 0 };
    const { owner, log } = sequenceOwner(clock);
    for (const [index, key] of keys.entries()) {
      if (index > 0) clock.now += pause;
      owner.press(press(key));
    }
    expect(log).toEqual(expected);
  });

  it("takes the first key of a sequence, so the page does nothing else with it", () => {
    const { owner } = sequenceOwner({ now: 0 });
    expect(owner.press(press("g"))).toBe(true);
    expect(owner.press(press("q"))).toBe(false);
  });
});
