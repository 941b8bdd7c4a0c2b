import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { MessageView, type MessageViewProps } from "./MessageView";
import { ReaderHostContext, type ReaderHost } from "./readerHost";
import { message } from "../../testing/messageBuilders";
import type { GmailMessage } from "../../data/gmail";
import { LARGE_BODY_CHARS } from "./largeBody";

function setup(m: GmailMessage, overrides: Partial<ReaderHost> = {}, props: Partial<MessageViewProps> = {}) {
  const opened: string[] = [];
  const copied: string[] = [];
  const host: ReaderHost = {
    openUrl: async (url) => void opened.push(url),
    writeClipboard: async (text) => void copied.push(text),
    ...overrides,
  };
  const view = render(
    <ReaderHostContext.Provider value={host}>
      <MessageView message={m} {...props} />
    </ReaderHostContext.Provider>,
  );
  return { view, opened, copied };
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("MessageView", () => {
  it("shows the sender's name and address and the date", () => {
    const date = new Date(1_700_000_000_000);
    setup(message({ id: "a", headers: { From: '"Ann Lee" <ann@example.com>' }, text: "hi" }));
    expect(screen.getByText("Ann Lee")).toBeTruthy();
    expect(screen.getByText("ann@example.com")).toBeTruthy();
    expect(screen.getByText(date.toLocaleString())).toBeTruthy();
  });

  it("shows plain text as text, never as HTML", () => {
    const { view } = setup(message({ id: "a", text: "<b>bold?</b>\n  https://example.com" }));
    const block = view.container.querySelector(".message-text")!;
    expect(block.textContent).toBe("<b>bold?</b>\n  https://example.com");
    expect(block.querySelector("b, a")).toBeNull();
    expect(view.container.querySelector("iframe")).toBeNull();
  });

  it("shows HTML mail in the sandboxed frame only", () => {
    const { view } = setup(message({ id: "a", text: "plain", html: "<p>rich</p>" }));
    expect(view.container.querySelector(".message-text")).toBeNull();
    const frame = view.container.querySelector("iframe")!;
    expect(frame.getAttribute("srcdoc")).toContain("<p>rich</p>");
    expect(view.container.querySelector(".message-view > p")).toBeNull();
  });

  it.each([
    ["HTML", (body: string) => message({ id: "a", html: body }), () => document.querySelector("iframe")!.getAttribute("srcdoc")!],
    ["text", (body: string) => message({ id: "a", text: body }), () => document.querySelector(".message-text")!.textContent!],
  ])("shows the first part of a large %s body until Show all is pressed", (_, build, shownText) => {
    const paragraph = "<p>Harbour figures for the month</p>\n";
    const body = paragraph.repeat(Math.ceil(LARGE_BODY_CHARS / paragraph.length) + 10) + "<p>The very end</p>";
    setup(build(body));
    expect(screen.getByText(/This message is large —/)).toBeTruthy();
    expect(shownText()).toContain("Harbour figures");
    expect(shownText()).not.toContain("The very end");
    fireEvent.click(screen.getByRole("button", { name: "Show all" }));
    expect(shownText()).toContain("The very end");
    expect(screen.queryByText(/This message is large/)).toBeNull();
    // The test DOM parses each megabyte frame document it is given (about 2 s
    // here), which a loaded machine stretches past the default 5 s.
  }, 30_000);

  it("offers remote images for what a large body shows, and for the rest once it shows", () => {
    const paragraph = "<p>Harbour figures for the month</p>\n";
    const body = paragraph.repeat(Math.ceil(LARGE_BODY_CHARS / paragraph.length) + 10) + '<img src="https://tracker.example/p.gif">';
    setup(message({ id: "a", html: body }));
    expect(screen.queryByText(/Remote images are hidden/)).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Show all" }));
    expect(screen.getByText(/Remote images are hidden/)).toBeTruthy();
  }, 30_000);

  it("shows a body of up to a megabyte whole, with no notice", () => {
    setup(message({ id: "a", html: "<p>" + "x".repeat(LARGE_BODY_CHARS - 10) + "</p>" }));
    expect(document.querySelector("iframe")!.getAttribute("srcdoc")).toContain("x</p>");
    expect(screen.queryByText(/This message is large/)).toBeNull();
  });

  it("shows an empty text block for data that is not base64url", () => {
    const m = message({ id: "a" });
    m.payload!.parts = [{ mimeType: "text/plain", body: { data: "!!!not base64!!!" } }];
    const { view } = setup(m);
    expect(view.container.querySelector(".message-text")!.textContent).toBe("");
  });

  it("copies the decoded body and reads Copied for two seconds", async () => {
    vi.useFakeTimers();
    const { copied } = setup(message({ id: "a", html: "<p>source</p>" }));
    await act(async () => {
      fireEvent.click(screen.getByText("Copy raw"));
    });
    expect(copied).toEqual(["<p>source</p>"]);
    expect(screen.getByText("Copied")).toBeTruthy();
    await act(() => void vi.advanceTimersByTime(1999));
    expect(screen.getByText("Copied")).toBeTruthy();
    await act(() => void vi.advanceTimersByTime(1));
    expect(screen.getByText("Copy raw")).toBeTruthy();
  });

  it("copies the whole body, once it is in, when Copy raw is pressed on a preview", async () => {
    const whole = message({ id: "a", text: "the whole body" });
    const started = { ...whole, payload: { partId: "", mimeType: "text/plain", filename: "", headers: [], body: { size: 14 } } };
    const { copied, view } = setup(started, {}, { starts: new Map([["", "the whole"]]) });
    await act(async () => {
      fireEvent.click(screen.getByText("Copy raw"));
    });
    expect(copied).toEqual([]);
    await act(async () => {
      view.rerender(
        <ReaderHostContext.Provider value={{ openUrl: async () => {}, writeClipboard: async (text) => void copied.push(text) }}>
          <MessageView message={whole} />
        </ReaderHostContext.Provider>,
      );
    });
    expect(copied).toEqual(["the whole body"]);
  });

  it("leaves Copy raw when the clipboard write fails", async () => {
    setup(message({ id: "a", text: "x" }), { writeClipboard: () => Promise.reject(new Error("denied")) });
    await act(async () => {
      fireEvent.click(screen.getByText("Copy raw"));
    });
    expect(screen.getByText("Copy raw")).toBeTruthy();
    expect(screen.getByTitle("Copy raw email content")).toBeTruthy();
  });

  it.each([
    ["a mail link alone", "<mailto:leave@example.com?subject=unsubscribe>", "mailto:leave@example.com?subject=unsubscribe"],
    ["an https link after a mail link", "<mailto:a@x>, <https://example.com/u>", "https://example.com/u"],
  ])("offers Unsubscribe for %s", async (_name, header, expected) => {
    const { opened } = setup(message({ id: "a", headers: { From: "a@x", "List-Unsubscribe": header }, text: "x" }));
    await act(async () => {
      fireEvent.click(screen.getByText("Unsubscribe"));
    });
    expect(opened).toEqual([expected]);
  });

  it("shows no Unsubscribe without the header", () => {
    setup(message({ id: "a", text: "x" }));
    expect(screen.queryByText("Unsubscribe")).toBeNull();
  });

  it("changes nothing when the host refuses the URL", async () => {
    setup(message({ id: "a", headers: { From: "a@x", "List-Unsubscribe": "<https://e/u>" }, text: "x" }), {
      openUrl: () => Promise.reject("URL not allowed"),
    });
    await act(async () => {
      fireEvent.click(screen.getByText("Unsubscribe"));
    });
    expect(screen.getByText("Unsubscribe")).toBeTruthy();
  });

  describe("remote images", () => {
    const newsletter = (extra: Record<string, string> = {}) =>
      message({
        id: "n",
        headers: { From: "News <news@example.org>", ...extra },
        html: '<p>Hi</p><img src="https://cdn.example/hero.png" width="600">',
      });
    const barText = (container: Element) => container.querySelector(".remote-bar")?.textContent ?? null;

    it("offers them above a mail that names remote content, holding them back in the frame", () => {
      const { view } = setup(newsletter());
      expect(barText(view.container)).toBe(
        "Remote images are hidden to protect your privacy — Show images i · Always show from news@example.org",
      );
      expect(view.container.querySelector("iframe")!.getAttribute("srcdoc")).toContain("img-src data:;");
    });

    it("sends the two choices to the reader", () => {
      const onShowImages = vi.fn();
      const onAlwaysShow = vi.fn();
      setup(newsletter(), {}, { onShowImages, onAlwaysShow });
      fireEvent.click(screen.getByText("Show images"));
      fireEvent.click(screen.getByText("Always show from news@example.org"));
      expect(onShowImages).toHaveBeenCalledTimes(1);
      expect(onAlwaysShow.mock.calls).toEqual([["news@example.org"]]);
    });

    it.each([
      ["shown", { remote: "allowed" as const }, null, "img-src * data: blob:"],
      ["in Spam", { spam: true }, "Remote images are hidden to protect your privacy — this message is in Spam", "img-src data:;"],
    ])("when %s the bar says so and the frame follows", (_name, props, bar, policy) => {
      const { view } = setup(newsletter(), {}, props);
      expect(barText(view.container)).toBe(bar);
      expect(view.container.querySelector("iframe")!.getAttribute("srcdoc")).toContain(policy);
    });

    it("shows no bar for a mail that carries everything itself", () => {
      const { view } = setup(message({ id: "a", html: '<p>x</p><img src="data:image/png;base64,AA">' }));
      expect(barText(view.container)).toBeNull();
    });

    it("shows the bar once the frame reports a load it held back", async () => {
      const { view } = setup(message({ id: "a", html: "<p>x</p>" }));
      const frame = view.container.querySelector("iframe")!;
      await act(() => {
        window.dispatchEvent(new MessageEvent("message", { data: { type: "remote-blocked" }, source: frame.contentWindow }));
      });
      expect(barText(view.container)).toContain("Remote images are hidden to protect your privacy");
    });
  });
});
