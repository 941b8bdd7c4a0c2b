import { act, cleanup, render } from "@testing-library/preact";
import { MessageFrame, MIN_OPEN_INTERVAL_MS, type MessageFrameProps } from "./MessageFrame";
import { ReaderHostContext, type ReaderHost } from "./readerHost";
import { ReaderStatusContext } from "./readerStatus";
import { KeyOwnerContext } from "../keyField";
import type { KeyOwner } from "../commands/keyOwner";
import type { KeyPress } from "../commands/keyPress";
import type { ReaderScroll } from "../commands/registry";
import { scrollReaderArea } from "./frameScrollers";

function setup(html = "<p>Hello</p>", overrides: Partial<ReaderHost> = {}, props: Partial<MessageFrameProps> = {}) {
  const opened: string[] = [];
  const statuses: (string | null)[] = [];
  const host: ReaderHost = {
    openUrl: async (url) => {
      opened.push(url);
    },
    writeClipboard: async () => {},
    ...overrides,
  };
  const keys: KeyPress[] = [];
  const owner: KeyOwner = { press: (press) => keys.push(press) > 0, pressInField: () => false, claimField: () => () => {}, focusField: () => {} };
  const view = render(
    <KeyOwnerContext.Provider value={owner}>
      <ReaderHostContext.Provider value={host}>
        <ReaderStatusContext.Provider value={{ show: (text) => statuses.push(text) }}>
          <MessageFrame html={html} {...props} />
        </ReaderStatusContext.Provider>
      </ReaderHostContext.Provider>
    </KeyOwnerContext.Provider>,
  );
  const frame = view.container.querySelector("iframe")!;
  const post = (data: unknown, source: unknown = frame.contentWindow) =>
    act(() => {
      window.dispatchEvent(new MessageEvent("message", { data, source: source as Window }));
    });
  return { view, frame, opened, statuses, host, post, keys };
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("MessageFrame", () => {
  it("shows the frame document inline with scripts as the sandbox's only allowance", () => {
    const { frame } = setup("<p>Hello</p>");
    expect(frame.getAttribute("sandbox")).toBe("allow-scripts");
    expect(frame.getAttribute("scrolling")).toBe("no");
    expect(frame.getAttribute("title")).toBe("Email content");
    expect(frame.getAttribute("srcdoc")).toContain("<body><p>Hello</p></body>");
    expect(frame.getAttribute("referrerpolicy")).toBe("no-referrer");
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

  it.each<[string, unknown[], string]>([
    ["under the cap", [412], "no"],
    ["at the cap", [100_000], "no"],
    ["over the cap", [100_001], "auto"],
    ["over the cap, then a report of no number", [250_000, "12"], "auto"],
    ["over the cap, then under it", [250_000, 800], "no"],
  ])("a mail %s: the frame scrolls %s", async (_name, heights, scrolling) => {
    const { frame, post } = setup();
    for (const height of heights) await post({ type: "iframe-height", height });
    expect(frame.getAttribute("scrolling")).toBe(scrolling);
  });

  it("a height over the cap from another window neither sizes nor unlocks the frame", async () => {
    const { frame, post } = setup();
    await post({ type: "iframe-height", height: 250_000 }, window);
    expect(frame.getAttribute("scrolling")).toBe("no");
    expect(frame.style.height).toBe("0px");
  });

  it("opens a clicked link's URL through the host, ignoring an empty one", async () => {
    const { opened, post } = setup();
    await post({ type: "open-url", url: "" });
    await post({ type: "open-url", url: 7 });
    await post({ type: "open-url", url: "https://example.com/a" });
    expect(opened).toEqual(["https://example.com/a"]);
  });

  it("opens at most one link a second", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(1_000_000);
    const { opened, post } = setup();
    for (let i = 0; i < 20; i++) await post({ type: "open-url", url: `https://example.com/${i}` });
    vi.setSystemTime(1_000_000 + MIN_OPEN_INTERVAL_MS - 1);
    await post({ type: "open-url", url: "https://example.com/soon" });
    vi.setSystemTime(1_000_000 + MIN_OPEN_INTERVAL_MS);
    await post({ type: "open-url", url: "https://example.com/later" });
    expect(opened).toEqual(["https://example.com/0", "https://example.com/later"]);
  });

  it("opens nothing while the user is away from the window", async () => {
    let present = false;
    const { opened, post } = setup("<p>x</p>", { userPresent: () => present });
    await post({ type: "open-url", url: "https://example.com/away" });
    present = true;
    await post({ type: "open-url", url: "https://example.com/back" });
    expect(opened).toEqual(["https://example.com/back"]);
  });

  it("opens a scheme-relative link over https and refuses a relative one, saying why", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(5_000_000);
    const { opened, statuses, post } = setup();
    await post({ type: "open-url", url: "page.html" });
    await post({ type: "open-url", url: "javascript:alert(1)" });
    await post({ type: "open-url", url: "//example.com/p" });
    expect(opened).toEqual(["https://example.com/p"]);
    expect(statuses).toEqual([
      'Can\'t open "page.html": a relative link, and the mail names no site it belongs to',
      "Can't open javascript: links",
    ]);
  });

  it.each([
    [true, ["https://evil.example/login"]],
    [false, []],
  ])("asks before opening a link whose text names another host; answered %s", async (answer, expected) => {
    const questions: string[] = [];
    const { opened, post } = setup("<p>x</p>", {
      confirm: (message) => {
        questions.push(message);
        return answer;
      },
    });
    await post({ type: "open-url", url: "https://evil.example/login", text: "https://bank.example/login" });
    expect(questions).toEqual(["This link goes to evil.example, not bank.example\n\nOpen it anyway?"]);
    expect(opened).toEqual(expected);
  });

  it("shows where the link under the pointer goes, and clears the line when it goes away", async () => {
    const { view, statuses, post } = setup();
    await post({ type: "link-hover", url: "https://example.com/x" });
    await post({ type: "link-hover", url: "#part" });
    await post({ type: "link-hover", url: null });
    view.unmount();
    expect(statuses).toEqual(["https://example.com/x", "A place further up or down in this mail", null, null]);
  });

  it("tells the message view when the policy held back remote content", async () => {
    const onRemoteBlocked = vi.fn();
    const { post } = setup("<p>x</p>", {}, { onRemoteBlocked });
    await post({ type: "remote-blocked" });
    expect(onRemoteBlocked).toHaveBeenCalledTimes(1);
  });

  it("sets its document only once the host has taken in what it will load, and releases it when it goes", async () => {
    const calls: string[] = [];
    let ready: () => void = () => {};
    const prepared = new Promise<void>((resolve) => (ready = resolve));
    const { view, frame } = setup("<p>x</p>", {
      prepareFrame: (remote) => {
        calls.push(`prepare ${remote}`);
        return prepared;
      },
      releaseFrame: (remote) => void calls.push(`release ${remote}`),
    }, { remote: "allowed" });
    expect(frame.getAttribute("srcdoc")).toBeNull();
    await act(async () => ready());
    expect(frame.getAttribute("srcdoc")).toContain("img-src * data: blob:");
    view.unmount();
    expect(calls).toEqual(["prepare allowed", "release allowed"]);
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

  it("hands keys typed in its own frame to the page's key owner, and no others", async () => {
    const { post, keys } = setup();
    await post({ type: "key", key: "Escape", ctrl: false, meta: false, shift: false });
    await post({ type: "key", key: "k", ctrl: true, meta: "yes", shift: false });
    await post({ type: "key", key: "о", code: "KeyJ", capsLock: true, ctrl: false, meta: false, shift: false });
    await post({ type: "key", key: "j", code: 7, capsLock: "on" });
    await post({ type: "key", key: "" });
    await post({ type: "key", key: 7 });
    await post({ type: "key", key: "e" }, window);
    expect(keys).toEqual([
      { key: "Escape", targetTag: undefined, ctrl: false, meta: false, shift: false, capsLock: false },
      { key: "k", targetTag: undefined, ctrl: true, meta: false, shift: false, capsLock: false },
      { key: "о", code: "KeyJ", targetTag: undefined, ctrl: false, meta: false, shift: false, capsLock: true },
      { key: "j", targetTag: undefined, ctrl: false, meta: false, shift: false, capsLock: false },
    ]);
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

// The reader's scroll keys over a frame whose mail is taller than its cap. The
// area holding the frame is 1,000 px high; the frame's 100,000 px box starts
// 200 px down it and 2,000 px of the area follow; its document scrolls 30,000 px.
describe("MessageFrame under the reader's scroll keys", () => {
  const PIVOT = 200 + 100_000 - 1_000;
  const PAGE = 960;

  function inArea(heights: number[]) {
    const frame = setup();
    const area = frame.view.container as HTMLElement;
    let areaTop = 0;
    Object.defineProperty(area, "clientHeight", { value: 1_000, configurable: true });
    Object.defineProperty(area, "scrollHeight", { value: 102_200, configurable: true });
    Object.defineProperty(area, "scrollTop", {
      configurable: true,
      get: () => areaTop,
      set: (value: number) => (areaTop = Math.max(0, Math.min(101_200, value))),
    });
    area.getBoundingClientRect = () => ({ top: 0 }) as DOMRect;
    frame.frame.getBoundingClientRect = () => ({ top: 200 - areaTop, height: 100_000 }) as DOMRect;
    const orders: { message: unknown; origin: string }[] = [];
    vi.spyOn(frame.frame.contentWindow!, "postMessage").mockImplementation(((message: unknown, origin: string) => {
      orders.push({ message, origin });
    }) as typeof window.postMessage);
    const ready = (async () => {
      for (const height of heights) await frame.post({ type: "iframe-height", height });
    })();
    const report = (top: number, seq: number, source?: unknown) =>
      frame.post({ type: "frame-scroll", top, max: 30_000, seq }, source ?? frame.frame.contentWindow);
    const press = (...keys: ReaderScroll[]) => keys.forEach((how) => scrollReaderArea(area, how));
    const tops = () => orders.map((order) => (order.message as { top: number }).top);
    return { ...frame, area, ready, report, press, orders, tops, areaTop: () => areaTop };
  }

  it("a mail under the cap: the keys scroll the area alone, as ever, and the frame hears nothing", async () => {
    const { ready, press, orders, areaTop } = inArea([412]);
    await ready;
    press("pageDown");
    expect(areaTop()).toBe(PAGE);
    expect(orders).toEqual([]);
  });

  it("orders its document on for keys pressed faster than the frame answers, numbering each", async () => {
    const { ready, report, press, orders, area } = inArea([130_000]);
    await ready;
    await report(0, 0);
    area.scrollTop = PIVOT;
    press("pageDown", "pageDown", "pageDown");
    expect(orders).toEqual([1, 2, 3].map((seq) => ({ message: { type: "scroll-frame", top: seq * PAGE, seq }, origin: "*" })));
    expect(area.scrollTop).toBe(PIVOT);
  });

  it("moves a tall mail's document for a key taken as soon as the frame scrolls, before the next paint", async () => {
    const { frame, press, orders, area } = inArea([]);
    const send = (data: unknown) => window.dispatchEvent(new MessageEvent("message", { data, source: frame.contentWindow }));
    send({ type: "iframe-height", height: 130_000 });
    send({ type: "frame-scroll", top: 0, max: 30_000, seq: 0 });
    for (let turn = 0; turn < 10 && frame.getAttribute("scrolling") !== "auto"; turn++) await Promise.resolve();
    expect(frame.getAttribute("scrolling")).toBe("auto");
    area.scrollTop = PIVOT;
    press("pageDown");
    expect(orders.map((order) => order.message)).toEqual([{ type: "scroll-frame", top: PAGE, seq: 1 }]);
  });

  it("believes the frame's report only once it has followed every order, and then wherever the wheel took it", async () => {
    const { ready, report, press, tops, area } = inArea([130_000]);
    await ready;
    await report(0, 0);
    area.scrollTop = PIVOT;
    press("pageDown", "pageDown");
    await report(PAGE, 1);
    press("pageDown");
    expect(tops()).toEqual([PAGE, 2 * PAGE, 3 * PAGE]);
    await report(3 * PAGE, 3);
    await report(10_000, 3);
    press("pageDown");
    expect(tops().at(-1)).toBe(10_000 + PAGE);
  });

  it("takes no scroll report from another window", async () => {
    const { ready, report, press, tops, area } = inArea([130_000]);
    await ready;
    await report(0, 0);
    await report(20_000, 0, window);
    area.scrollTop = PIVOT;
    press("pageDown");
    expect(tops()).toEqual([PAGE]);
  });

  it("at its document's end the keys go on in the area, and Home brings both back to the top", async () => {
    const { ready, report, press, tops, area } = inArea([130_000]);
    await ready;
    await report(30_000, 0);
    area.scrollTop = PIVOT;
    press("pageDown");
    expect(area.scrollTop).toBe(PIVOT + PAGE);
    expect(tops()).toEqual([]);
    press("top");
    expect(area.scrollTop).toBe(0);
    expect(tops()).toEqual([0]);
    press("bottom");
    expect(area.scrollTop).toBe(101_200);
    expect(tops()).toEqual([0, 30_000]);
  });

  it("a mail that shrinks under the cap takes the keys to the area alone again", async () => {
    const { ready, report, press, orders, area } = inArea([250_000, 800]);
    await ready;
    await report(0, 0);
    area.scrollTop = PIVOT;
    press("pageDown");
    expect(area.scrollTop).toBe(PIVOT + PAGE);
    expect(orders).toEqual([]);
  });
});
