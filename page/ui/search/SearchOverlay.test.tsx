import { act, fireEvent, render } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SearchRow } from "../../data/search";
import { SearchPanel } from "./SearchOverlay";

const rows = (count: number): SearchRow[] =>
  Array.from({ length: count }, (_, i) => ({
    id: `t${i}`, subject: `Subject ${i}`, sender: { name: `Sender ${i}`, email: "" }, snippet: "", date: new Date(),
  }));

describe("SearchPanel", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function renderPanel(search: (query: string) => Promise<SearchRow[]>) {
    const onSelect = vi.fn();
    const onClose = vi.fn();
    const view = render(<SearchPanel search={search} onSelect={onSelect} onClose={onClose} />);
    const input = view.getByPlaceholderText("Search emails...") as HTMLInputElement;
    const type = async (text: string) => {
      fireEvent.input(input, { target: { value: text } });
      await act(async () => {
        await vi.advanceTimersByTimeAsync(300);
      });
    };
    return { ...view, input, onSelect, onClose, type };
  }

  it("sets the input up for typing a query", () => {
    const { input } = renderPanel(async () => []);
    expect(document.activeElement).toBe(input);
    expect(input.getAttribute("autocomplete")).toBe("off");
    expect(input.getAttribute("autocorrect")).toBe("off");
    expect(input.getAttribute("autocapitalize")).toBe("off");
  });

  it("opens the highlighted row with Enter, moving with the arrows", async () => {
    const panel = renderPanel(async () => rows(15));
    await panel.type("hello");
    expect(panel.getAllByText(/^Sender \d+$/)).toHaveLength(15);
    fireEvent.keyDown(panel.input, { key: "ArrowDown" });
    fireEvent.keyDown(panel.input, { key: "Enter" });
    expect(panel.onSelect).toHaveBeenCalledWith("t1");
  });

  it("shows No results for a search that found nothing and opens nothing with Enter", async () => {
    const panel = renderPanel(async () => []);
    await panel.type("nothing");
    expect(panel.getByText("No results")).toBeTruthy();
    fireEvent.keyDown(panel.input, { key: "Enter" });
    expect(panel.onSelect).not.toHaveBeenCalled();
  });

  it("says the search failed, and why, instead of No results", async () => {
    const panel = renderPanel(async () => Promise.reject(new Error("Gmail API error: 500 Internal Server Error")));
    await panel.type("anything");
    expect(panel.getByRole("alert").textContent).toBe("Couldn't search — Gmail API error: 500 Internal Server Error");
    expect(panel.queryByText("No results")).toBeNull();
  });

  it("highlights under the pointer and opens on click", async () => {
    const panel = renderPanel(async () => rows(3));
    await panel.type("x");
    fireEvent.click(panel.getByText("Sender 2"));
    expect(panel.onSelect).toHaveBeenCalledWith("t2");
    fireEvent.keyDown(panel.input, { key: "Escape" });
    expect(panel.onClose).toHaveBeenCalledOnce();
  });
});
