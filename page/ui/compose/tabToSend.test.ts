import { describe, expect, it } from "vitest";
import { tabToSend } from "./tabToSend";

function setUp(disabled = false) {
  document.body.innerHTML = `<textarea></textarea><button class="other">Cancel</button><button class="send">Send</button>`;
  const send = document.querySelector<HTMLButtonElement>(".send")!;
  send.disabled = disabled;
  const text = document.querySelector("textarea")!;
  text.focus();
  return { send, text };
}

describe("Tab then Enter sends", () => {
  it("Tab in the text goes to Send", () => {
    const { send } = setUp();
    const tab = new KeyboardEvent("keydown", { key: "Tab", cancelable: true });
    tabToSend(tab, send);
    expect(tab.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(send);
  });

  it.each<[string, KeyboardEventInit, boolean]>([
    ["Shift+Tab", { key: "Tab", shiftKey: true }, false],
    ["Ctrl+Tab", { key: "Tab", ctrlKey: true }, false],
    ["a letter", { key: "t" }, false],
    ["Tab while Send is disabled", { key: "Tab" }, true],
  ])("%s moves as usual", (_name, init, disabled) => {
    const { send, text } = setUp(disabled);
    const event = new KeyboardEvent("keydown", { ...init, cancelable: true });
    tabToSend(event, send);
    expect(event.defaultPrevented).toBe(false);
    expect(document.activeElement).toBe(text);
  });
});
