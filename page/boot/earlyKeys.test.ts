import { onTestFinished, vi } from "vitest";
import { holdEarlyKeys, releaseEarlyKeys } from "./earlyKeys";

function type(target: EventTarget, key: string, init: KeyboardEventInit = {}): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
}

describe("keys typed before the page takes over", () => {
  afterEach(() => releaseEarlyKeys(window));

  it("are held, kept from the page's handlers and their defaults, and handed over in the order typed", () => {
    const seen: string[] = [];
    const handler = (event: KeyboardEvent) =>
      seen.push(`${event.ctrlKey ? "Ctrl+" : ""}${event.shiftKey ? "Shift+" : ""}${event.key}`);
    holdEarlyKeys(window);
    window.addEventListener("keydown", handler);
    const typed = [
      type(document.body, "j"),
      type(document.body, "j"),
      type(document.body, "J", { shiftKey: true }),
      type(document.body, "Enter"),
      type(document.body, "k", { ctrlKey: true }),
      type(document.body, "e"),
    ];
    expect(seen).toEqual([]);
    expect(typed.every((event) => event.defaultPrevented)).toBe(true);
    releaseEarlyKeys(window);
    expect(seen).toEqual(["j", "j", "Shift+J", "Enter", "Ctrl+k", "e"]);
    // From now on keys go straight to the page, once.
    type(document.body, "x");
    expect(seen.slice(-1)).toEqual(["x"]);
    expect(seen).toHaveLength(7);
    window.removeEventListener("keydown", handler);
  });

  it("hands over the physical key and Caps Lock with each key", () => {
    // The test DOM leaves Caps Lock out of getModifierState; WebKit reads it from the init.
    class EngineKeyboardEvent extends KeyboardEvent {
      private readonly capsLock: boolean;
      constructor(type: string, init: KeyboardEventInit = {}) {
        super(type, init);
        this.capsLock = init.modifierCapsLock === true;
      }
      override getModifierState(key: string): boolean {
        return key === "CapsLock" ? this.capsLock : super.getModifierState(key);
      }
    }
    vi.stubGlobal("KeyboardEvent", EngineKeyboardEvent);
    onTestFinished(() => void vi.unstubAllGlobals());
    const seen: string[] = [];
    const handler = (event: KeyboardEvent) => seen.push(`${event.key} ${event.code} ${event.getModifierState("CapsLock")}`);
    holdEarlyKeys(window);
    window.addEventListener("keydown", handler);
    type(document.body, "J", { code: "KeyJ", modifierCapsLock: true } as KeyboardEventInit);
    type(document.body, "о", { code: "KeyJ" });
    releaseEarlyKeys(window);
    expect(seen).toEqual(["J KeyJ true", "о KeyJ false"]);
    window.removeEventListener("keydown", handler);
  });

  it("hands over nothing when none were typed, and nothing twice", () => {
    const seen: string[] = [];
    const handler = (event: KeyboardEvent) => seen.push(event.key);
    window.addEventListener("keydown", handler);
    releaseEarlyKeys(window);
    holdEarlyKeys(window);
    type(document.body, "c");
    releaseEarlyKeys(window);
    releaseEarlyKeys(window);
    expect(seen).toEqual(["c"]);
    window.removeEventListener("keydown", handler);
  });
});
