import { render } from "@testing-library/preact";
import { bindKeyMap, resolveKey, type KeyMap, type KeyPress } from "./keymap";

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

function Binder({ map, enabled }: { map: KeyMap; enabled?: boolean }) {
  bindKeyMap(map, enabled);
  return <input />;
}

describe("bindKeyMap", () => {
  it("prevents the default of a bound key without stopping it, and ignores text fields", () => {
    const seen: string[] = [];
    const map: KeyMap = { "#": () => seen.push("trash") };
    const view = render(<Binder map={map} />);
    let reachedWindow = 0;
    const after = () => reachedWindow++;
    window.addEventListener("keydown", after);
    try {
      const event = new KeyboardEvent("keydown", { key: "#", bubbles: true, cancelable: true });
      document.body.dispatchEvent(event);
      expect(seen).toEqual(["trash"]);
      expect(event.defaultPrevented).toBe(true);
      expect(reachedWindow).toBe(1);

      const typed = new KeyboardEvent("keydown", { key: "#", bubbles: true, cancelable: true });
      view.container.querySelector("input")!.dispatchEvent(typed);
      expect(seen).toEqual(["trash"]);
      expect(typed.defaultPrevented).toBe(false);
    } finally {
      window.removeEventListener("keydown", after);
      view.unmount();
    }
  });

  it("removes the listener when disabled or removed, and follows a new map", () => {
    const seen: string[] = [];
    const first: KeyMap = { a: () => seen.push("first") };
    const second: KeyMap = { a: () => seen.push("second") };
    const key = () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }));
    const view = render(<Binder map={first} />);
    key();
    view.rerender(<Binder map={second} />);
    key();
    view.rerender(<Binder map={second} enabled={false} />);
    key();
    view.rerender(<Binder map={second} enabled />);
    key();
    view.unmount();
    key();
    expect(seen).toEqual(["first", "second", "second"]);
  });
});
