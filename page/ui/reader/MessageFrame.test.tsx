import { act, cleanup, render } from "@testing-library/preact";
import { MessageFrame } from "./MessageFrame";
import { ReaderHostContext, type ReaderHost } from "./readerHost";

function setup(html = "<p>Hello</p>") {
  const opened: string[] = [];
  const host: ReaderHost = {
    openUrl: async (url) => {
      opened.push(url);
    },
    writeClipboard: async () => {},
  };
  const view = render(
    <ReaderHostContext.Provider value={host}>
      <MessageFrame html={html} />
    </ReaderHostContext.Provider>,
  );
  const frame = view.container.querySelector("iframe")!;
  const post = (data: unknown, source: unknown = frame.contentWindow) =>
    act(() => {
      window.dispatchEvent(new MessageEvent("message", { data, source: source as Window }));
    });
  return { view, frame, opened, host, post };
}

afterEach(cleanup);

describe("MessageFrame", () => {
  it("shows the frame document inline with scripts as the sandbox's only allowance", () => {
    const { frame } = setup("<p>Hello</p>");
    expect(frame.getAttribute("sandbox")).toBe("allow-scripts");
    expect(frame.getAttribute("scrolling")).toBe("no");
    expect(frame.getAttribute("title")).toBe("Email content");
    expect(frame.getAttribute("srcdoc")).toContain("<body><p>Hello</p><script nonce=");
    expect(frame.style.height).toBe("0px");
  });

  it("takes heights from its own frame, clamped", async () => {
    const { frame, post } = setup();
    await post({ type: "iframe-height", height: 412 });
    expect(frame.style.height).toBe("412px");
    await post({ type: "iframe-height", height: 1e9 });
    expect(frame.style.height).toBe("100000px");
    await post({ type: "iframe-height", height: "12" });
    await post({ type: "iframe-height", height: Number.NaN });
    expect(frame.style.height).toBe("100000px");
  });

  it("opens a clicked link's URL through the host, ignoring an empty one", async () => {
    const { opened, post } = setup();
    await post({ type: "open-url", url: "" });
    await post({ type: "open-url", url: 7 });
    await post({ type: "open-url", url: "https://example.com/a" });
    expect(opened).toEqual(["https://example.com/a"]);
  });

  it.each([
    ["the page's own window", () => window],
    ["no source", () => null],
    ["another frame", () => document.createElement("iframe")],
  ])("ignores messages from %s", async (_name, source) => {
    const { frame, opened, post } = setup();
    let other: unknown = source();
    if (other instanceof HTMLIFrameElement) {
      document.body.appendChild(other);
      other = other.contentWindow;
    }
    await post({ type: "iframe-height", height: 300 }, other);
    await post({ type: "open-url", url: "https://evil.example/" }, other);
    expect(frame.style.height).toBe("0px");
    expect(opened).toEqual([]);
  });

  it("keeps its document across redraws with the same body and rebuilds it for a new one", () => {
    const opened: string[] = [];
    const host: ReaderHost = { openUrl: async (u) => void opened.push(u), writeClipboard: async () => {} };
    const tree = (html: string) => (
      <ReaderHostContext.Provider value={host}>
        <MessageFrame html={html} />
      </ReaderHostContext.Provider>
    );
    const view = render(tree("<p>a</p>"));
    const first = view.container.querySelector("iframe")!.getAttribute("srcdoc");
    view.rerender(tree("<p>a</p>"));
    expect(view.container.querySelector("iframe")!.getAttribute("srcdoc")).toBe(first);
    view.rerender(tree("<p>b</p>"));
    expect(view.container.querySelector("iframe")!.getAttribute("srcdoc")).toContain("<p>b</p>");
  });

  it("stops listening when it goes away", async () => {
    const { view, frame, opened } = setup();
    const source = frame.contentWindow;
    view.unmount();
    window.dispatchEvent(new MessageEvent("message", { data: { type: "open-url", url: "https://x/" }, source }));
    expect(opened).toEqual([]);
  });
});
