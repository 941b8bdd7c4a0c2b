import { act, fireEvent, render } from "@testing-library/preact";
import { render as preactRender } from "preact";
import { describe, expect, it, vi } from "vitest";
import { CommandPalette, type CommandPaletteProps } from "./CommandPalette";
import { availableCommands } from "./commands";

function renderPalette() {
  const handlers = {
    onNavigate: vi.fn(), onSearch: vi.fn(), onSettings: vi.fn(), onCompose: vi.fn(), onToggleTheme: vi.fn(), onClose: vi.fn(),
  };
  const view = render(<CommandPalette {...handlers} />);
  const input = view.getByPlaceholderText("Type a command...") as HTMLInputElement;
  const type = (text: string) => fireEvent.input(input, { target: { value: text } });
  const key = (name: string) => fireEvent.keyDown(input, { key: name });
  const highlighted = () =>
    [...view.container.querySelectorAll(".overlay-row.highlighted")].map((row) => row.textContent);
  return { ...view, handlers, input, type, key, highlighted };
}

describe("CommandPalette", () => {
  it("focuses its input and highlights the first of all fourteen commands", () => {
    const palette = renderPalette();
    expect(document.activeElement).toBe(palette.input);
    expect(palette.highlighted()).toEqual(["Inbox"]);
  });

  it("runs the highlighted command with Enter after moving, and stops at the ends", () => {
    const palette = renderPalette();
    palette.key("ArrowUp");
    expect(palette.highlighted()).toEqual(["Inbox"]);
    for (let i = 0; i < 13; i++) palette.key("ArrowDown");
    expect(palette.highlighted()).toEqual(["Settings"]);
    palette.key("Enter");
    expect(palette.handlers.onSettings).toHaveBeenCalledOnce();
    for (let i = 0; i < 30; i++) palette.key("ArrowDown");
    expect(palette.highlighted()).toEqual(["Keyboard shortcuts?"]);
  });

  it("puts the highlight back on the first row when the list changes", () => {
    const palette = renderPalette();
    palette.key("ArrowDown");
    palette.key("ArrowDown");
    palette.type("s");
    expect(palette.highlighted()).toEqual(["Starred"]);
    palette.key("ArrowDown");
    palette.key("Enter");
    expect(palette.handlers.onNavigate).toHaveBeenCalledWith("SENT");
  });

  it("runs a clicked row with the handlers it was last given, and highlights the row under the pointer", () => {
    const palette = renderPalette();
    const later = { ...palette.handlers, onNavigate: vi.fn(), onClose: palette.handlers.onClose };
    palette.rerender(<CommandPalette {...later} />);
    const rows = [...palette.container.querySelectorAll(".overlay-row")];
    fireEvent.mouseEnter(rows[1]);
    expect(palette.highlighted()).toEqual([rows[1].textContent]);
    fireEvent.click(rows[0]);
    expect(later.onNavigate).toHaveBeenCalledWith("INBOX");
    expect(palette.handlers.onNavigate).not.toHaveBeenCalled();
  });

  it("shows No matching commands and does nothing on Enter", () => {
    const palette = renderPalette();
    palette.type(" q");
    expect(palette.getByText("No matching commands")).toBeTruthy();
    palette.key("Enter");
    for (const handler of Object.values(palette.handlers)) expect(handler).not.toHaveBeenCalled();
  });

  it("closes on Escape and on the dimming layer, not on a click inside the panel", () => {
    const palette = renderPalette();
    fireEvent.click(palette.input);
    expect(palette.handlers.onClose).not.toHaveBeenCalled();
    palette.key("Escape");
    fireEvent.click(palette.getByTestId("command-palette"));
    expect(palette.handlers.onClose).toHaveBeenCalledTimes(2);
  });

  it("is a named dialog whose combobox points at the highlighted option", () => {
    const palette = renderPalette();
    expect(palette.getByRole("dialog", { name: "Command palette" })).toBeTruthy();
    const combobox = palette.getByRole("combobox", { name: "Command" });
    palette.key("ArrowDown");
    const active = document.getElementById(combobox.getAttribute("aria-activedescendant")!)!;
    expect(active.getAttribute("role")).toBe("option");
    expect(active.getAttribute("aria-selected")).toBe("true");
    expect(active.getAttribute("aria-label")).toBe(active.children[1].textContent);
    expect(palette.getByRole("listbox", { name: "Commands" }).contains(active)).toBe(true);
  });

  it("stays in the document while closed, out of the window, and opens afresh without creating a row", async () => {
    const root = document.createElement("div");
    document.body.append(root);
    const handlers = { onNavigate: vi.fn(), onToggleTheme: vi.fn(), onClose: vi.fn() };
    // Rendered outside act: effects wait for the frame, as in the web view.
    const draw = (props: Partial<CommandPaletteProps>) => preactRender(<CommandPalette {...handlers} {...props} />, root);
    // Three animation frames, each followed by the tasks queued in it: effects that
    // wait for a frame, and the render they ask for, have run by then, however slow the machine.
    const nextFrame = () =>
      act(async () => {
        for (let i = 0; i < 3; i++) await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      });
    const dialog = () => root.querySelector<HTMLElement>("[role=dialog]")!;
    const input = () => root.querySelector("input")!;
    const list = () => root.querySelector<HTMLElement>("[role=listbox]")!;
    try {
      draw({ open: false });
      await nextFrame();
      // Moved out rather than hidden: showing it again restyles the panel alone.
      expect(dialog().style.transform).toMatch(/^translateX\(-\d+px\)$/);
      expect(dialog().style.visibility).toBe("");
      expect(input().disabled).toBe(true);
      input().focus();
      expect(document.activeElement).not.toBe(input());
      expect(dialog().getAttribute("aria-hidden")).toBe("true");
      expect(dialog().hasAttribute("aria-modal")).toBe(false);
      expect(root.querySelector("[data-testid=command-palette]")).toBeNull();
      expect(document.activeElement).not.toBe(input());
      // While closed it draws nothing anew, whatever it is handed.
      draw({ open: false, onReplyAll: vi.fn() });
      expect(root.querySelectorAll(".overlay-row")).toHaveLength(availableCommands(false).length);

      const rows = [...root.querySelectorAll(".overlay-row")];
      draw({ open: true });
      expect(dialog().style.transform).toBe("");
      expect(input().disabled).toBe(false);
      expect(dialog().hasAttribute("aria-hidden")).toBe(false);
      expect(dialog().getAttribute("aria-modal")).toBe("true");
      expect(root.querySelector("[data-testid=command-palette]")).not.toBeNull();
      expect([...root.querySelectorAll(".overlay-row")].every((row, index) => row === rows[index])).toBe(true);
      await nextFrame();
      expect(document.activeElement).toBe(input());

      fireEvent.input(input(), { target: { value: "tr" } });
      list().scrollTop = 30;
      draw({ open: false });
      expect(document.activeElement).not.toBe(input());
      await nextFrame();
      expect(input().value).toBe("");
      expect(list().scrollTop).toBe(0);
      draw({ open: true });
      expect(root.querySelectorAll(".overlay-row")).toHaveLength(availableCommands(false).length);
      expect(root.querySelector(".overlay-row.highlighted")?.textContent).toBe("Inbox");
    } finally {
      preactRender(null, root);
      root.remove();
    }
  });
});
