import { createKeyOwner } from "./commands/keyOwner";
import { bindKeyOwner, resolveKey, textField, type KeyMap, type KeyPress } from "./keymap";

const press = (key: string, modifiers: Partial<KeyPress> = {}): KeyPress => ({
  key,
  targetTag: "BODY",
  ctrl: false,
  meta: false,
  shift: false,
  ...modifiers,
});

describe("resolveKey", () => {
  const plain = () => {};
  const palette = () => {};
  const shifted = () => {};
  const map: KeyMap = { j: plain, k: { handler: palette, meta: true }, g: { handler: shifted, shift: true } };

  it.each([
    ["j", press("j"), plain],
    ["Shift+J, as j", press("J", { shift: true }), plain],
    ["Ctrl+J", press("j", { ctrl: true }), undefined],
    ["Meta+J", press("j", { meta: true }), undefined],
    ["bare k against a meta entry", press("k"), undefined],
    ["Ctrl+K", press("k", { ctrl: true }), palette],
    ["Meta+K", press("K", { meta: true }), palette],
    ["g without Shift", press("g"), undefined],
    ["Shift+G", press("G", { shift: true }), shifted],
    ["an unbound key", press("x"), undefined],
    ["a key inherited from Object", press("constructor"), undefined],
    ["j typed in an input", press("j", { targetTag: "INPUT" }), undefined],
    ["Ctrl+K typed in a textarea", press("k", { ctrl: true, targetTag: "TEXTAREA" }), undefined],
    ["j in a select", press("j", { targetTag: "SELECT" }), undefined],
  ])("%s", (_name, keyPress, expected) => {
    expect(resolveKey(map, keyPress)).toBe(expected);
  });
});

describe("bindKeyOwner and textField", () => {
  const typed = (init: KeyboardEventInit, target: EventTarget = document.body) => {
    const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(event);
    return event;
  };

  it("prevents the default of a key the owner took, and leaves text fields alone", () => {
    const seen: string[] = [];
    const owner = createKeyOwner({ state: () => "list", operations: { trash: () => seen.push("trash") } });
    const unbind = bindKeyOwner(owner);
    const input = document.body.appendChild(document.createElement("input"));
    try {
      expect(typed({ key: "#" }).defaultPrevented).toBe(true);
      expect(typed({ key: "x" }).defaultPrevented).toBe(false);
      expect(typed({ key: "#" }, input).defaultPrevented).toBe(false);
      unbind();
      typed({ key: "#" });
      expect(seen).toEqual(["trash"]);
    } finally {
      unbind();
      input.remove();
    }
  });

  it("types held keys into a field that comes later, first character and field handlers included", async () => {
    let state: "list" | "compose" = "list";
    const owner = createKeyOwner({ state: () => state, operations: { startCompose: () => (state = "compose") } });
    const unbind = bindKeyOwner(owner);
    const input = document.createElement("input");
    const inputs: string[] = [];
    const own: string[] = [];
    input.addEventListener("input", () => inputs.push(input.value));
    input.addEventListener("keydown", (event) => {
      own.push(event.key);
      if (event.key === "ArrowDown") event.preventDefault();
    });
    try {
      for (const key of ["c", "a", "d", "ArrowDown", "a", "x", "Backspace", "@"]) typed({ key });
      expect(input.value).toBe("");
      document.body.appendChild(input);
      owner.claimField("compose", textField(input));
      expect(document.activeElement).toBe(input);
      for (let turn = 0; turn < 10; turn++) await Promise.resolve();
      expect(input.value).toBe("ada@");
      expect(own).toEqual(["a", "d", "ArrowDown", "a", "x", "Backspace", "@"]);
      expect(inputs.at(-1)).toBe("ada@");
    } finally {
      unbind();
      input.remove();
    }
  });
});
