import { createHash } from "node:crypto";
import {
  FRAME_POLICY,
  framePolicy,
  FRAME_SCRIPT,
  FRAME_SCRIPT_HASH,
  MAX_FRAME_HEIGHT,
  buildFrameDocument,
  clampFrameHeight,
  frameOverflows,
  freshNonce,
} from "./frameDocument";

describe("frame document", () => {
  it("pins the hash of the frame script that the policy admits", () => {
    const actual = `sha256-${createHash("sha256").update(FRAME_SCRIPT, "utf8").digest("base64")}`;
    expect(FRAME_SCRIPT_HASH, "update FRAME_SCRIPT_HASH after changing FRAME_SCRIPT").toBe(actual);
    for (const remote of ["blocked", "allowed"] as const) expect(framePolicy(remote)).toContain(`script-src '${actual}'`);
  });

  it("puts the policies, the referrer rule, the style and the script in the head, ahead of the mail", () => {
    const mail = '<p onclick="x()">Hi</p><script>alert(1)</script></body></html><b>after</b>';
    const doc = buildFrameDocument(mail, { nonce: "N0nce" });
    const head = doc.slice(0, doc.indexOf("</head>"));
    expect(head).toContain(`<meta http-equiv="Content-Security-Policy" content="${FRAME_POLICY}">`);
    expect(head).toContain(`<meta http-equiv="Content-Security-Policy" content="script-src 'nonce-N0nce'">`);
    expect(head).toContain('<meta name="referrer" content="no-referrer">');
    expect(head).toContain(`<script nonce="N0nce">${FRAME_SCRIPT}</script>`);
    expect(head.indexOf("<style>")).toBeLessThan(head.indexOf("<script"));
    expect(doc.startsWith('<!DOCTYPE html><html style="color-scheme: light only;"><head><meta charset="utf-8">')).toBe(true);
    expect(doc.endsWith(`</head><body>${mail}</body></html>`)).toBe(true);
  });

  it.each([
    ["blocked", "img-src data:"],
    ["blocked", "style-src data: 'unsafe-inline'"],
    ["blocked", "font-src data:"],
    ["blocked", "media-src data:"],
    ["allowed", "img-src * data: blob:"],
    ["allowed", "style-src * data: 'unsafe-inline'"],
    ["allowed", "font-src * data:"],
    ["allowed", "media-src * data: blob:"],
  ] as const)("with remote content %s the policy holds %s", (remote, directive) => {
    expect(framePolicy(remote).split("; ")).toContain(directive);
  });

  it.each([["blocked"], ["allowed"]] as const)("with remote content %s nothing can run, embed, submit or re-base", (remote) => {
    const directives = framePolicy(remote).split("; ");
    for (const held of ["default-src 'none'", "object-src 'none'", "frame-src 'none'", "child-src 'none'", "worker-src 'none'", "connect-src 'none'", "form-action 'none'", "base-uri 'none'"]) {
      expect(directives).toContain(held);
    }
    expect(directives.find((d) => d.startsWith("script-src"))).toBe(`script-src '${FRAME_SCRIPT_HASH}'`);
  });

  it("holds remote content back unless told otherwise, and lets it in when allowed", () => {
    expect(buildFrameDocument("<p>x</p>", { nonce: "n" })).toContain(framePolicy("blocked"));
    expect(buildFrameDocument("<p>x</p>", { nonce: "n", remote: "allowed" })).toContain(framePolicy("allowed"));
  });

  it("makes a fresh 128-bit nonce each time", () => {
    const nonces = new Set(Array.from({ length: 20 }, () => freshNonce()));
    expect(nonces.size).toBe(20);
    for (const nonce of nonces) expect(atob(nonce)).toHaveLength(16);
  });

  it("hides tracking pixels and forces the light look", () => {
    const doc = buildFrameDocument("");
    expect(doc).toContain('img[width="1"], img[height="1"], img[width="0"], img[height="0"] { display: none !important; }');
    expect(doc).toContain("background: white !important;");
    expect(doc).toContain('<meta name="color-scheme" content="light only">');
    expect(doc).toContain('<meta name="supported-color-schemes" content="light only">');
  });

  it("takes out what the mail would refresh, track or refer with before it goes in", () => {
    const doc = buildFrameDocument('<meta http-equiv="refresh" content="0"><img src="https://t.example/p.gif" width="1"><p>kept</p>');
    const body = doc.slice(doc.indexOf("<body>"));
    expect(body).toBe("<body><p>kept</p></body></html>");
  });
});

describe("clampFrameHeight", () => {
  it.each<[unknown, number | undefined]>([
    [120, 120],
    [120.2, 121],
    [0, 0],
    [-5, 0],
    [1e12, MAX_FRAME_HEIGHT],
    [Number.POSITIVE_INFINITY, undefined],
    [Number.NaN, undefined],
    ["300", undefined],
    [null, undefined],
    [{ valueOf: () => 300 }, undefined],
  ])("%s gives %s", (input, expected) => {
    expect(clampFrameHeight(input)).toBe(expected);
  });
});

describe("frameOverflows", () => {
  it.each<[unknown, boolean]>([
    [MAX_FRAME_HEIGHT, false],
    [MAX_FRAME_HEIGHT + 0.5, true],
    [1e12, true],
    [412, false],
    [Number.POSITIVE_INFINITY, false],
    [Number.NaN, false],
    ["200000", false],
  ])("%s: %s", (input, expected) => {
    expect(frameOverflows(input)).toBe(expected);
  });

  it("is the figure the frame script holds", () => {
    expect(FRAME_SCRIPT).toContain(`var MAX_HEIGHT = ${MAX_FRAME_HEIGHT};`);
  });
});

// The frame script run against a small DOM whose computed colours come from
// data attributes, so the luminance rule is checked exactly.
describe("frame script", () => {
  interface Run {
    posts: unknown[];
    timers: (() => void)[];
    body: HTMLElement;
    /** Calls the script's document listeners for `type` with `event`. */
    fire: (type: string, event: object) => void;
    /** Calls the script's window listeners for `type` with `event`. */
    fireWindow: (type: string, event: object) => void;
    /** The window the frame posts to: the page's. */
    parent: object;
  }

  interface RunOptions {
    /** The frame's clock; each call may move it on. */
    now?: () => number;
    userActivation?: { isActive: boolean };
  }

  function run(markup: string, options: RunOptions = {}): Run {
    document.documentElement.removeAttribute("data-bg");
    document.body.innerHTML = markup;
    const posts: unknown[] = [];
    const timers: (() => void)[] = [];
    const computed = (element: Element) => ({
      color: element.getAttribute("data-color") ?? "rgb(26, 26, 26)",
      backgroundColor: element.getAttribute("data-bg") ?? "rgba(0, 0, 0, 0)",
    });
    const fakeParent = { postMessage: (message: unknown, origin: string) => posts.push({ message, origin }) };
    const fakeDate = { now: options.now ?? (() => 0) };
    const fakeNavigator = { userActivation: options.userActivation };
    // The script listens on the document; its listeners are kept here, per run,
    // so a test hands them events with whatever isTrusted and path it needs.
    const listenersOn = () => {
      const listeners = new Map<string, ((event: object) => void)[]>();
      const add = (type: string, listener: (event: object) => void) => listeners.set(type, [...(listeners.get(type) ?? []), listener]);
      const fire = (type: string, event: object) => {
        for (const listener of listeners.get(type) ?? []) listener(event);
      };
      return { add, fire };
    };
    const { add: addEventListener, fire } = listenersOn();
    const windowListeners = listenersOn();
    const fakeWindow = { addEventListener: windowListeners.add };
    const fakeDocument = new Proxy(document, {
      get: (doc, key) => {
        if (key === "addEventListener") return addEventListener;
        const value = Reflect.get(doc, key, doc);
        return typeof value === "function" ? value.bind(doc) : value;
      },
    });
    const script = new Function("getComputedStyle", "parent", "setTimeout", "Date", "navigator", "document", "window", FRAME_SCRIPT);
    script(computed, fakeParent, (fn: () => void) => timers.push(fn), fakeDate, fakeNavigator, fakeDocument, fakeWindow);
    fire("DOMContentLoaded", {});
    return { posts, timers, body: document.body, fire, fireWindow: windowListeners.fire, parent: fakeParent };
  }

  afterEach(() => {
    document.body.innerHTML = "";
  });

  it.each([
    ["white on transparent", '<p id="x" data-color="rgb(255, 255, 255)">t</p>', "#1a1a1a"],
    ["near-white on transparent", '<p id="x" data-color="rgb(201, 240, 230)">t</p>', "#1a1a1a"],
    ["one channel at 200 stays", '<p id="x" data-color="rgb(200, 255, 255)">t</p>', ""],
    ["white on black stays", '<div data-bg="rgb(0, 0, 0)"><p id="x" data-color="rgb(255, 255, 255)">t</p></div>', ""],
    [
      "white on a faint dark wash (alpha 0.1) looks further up",
      '<div data-bg="rgb(250, 250, 250)"><div data-bg="rgba(0, 0, 0, 0.1)"><p id="x" data-color="rgb(255, 255, 255)">t</p></div></div>',
      "#1a1a1a",
    ],
    [
      "white on a dark panel with alpha above 0.1 stays",
      '<div data-bg="rgba(0, 0, 0, 0.5)"><p id="x" data-color="rgb(255, 255, 255)">t</p></div>',
      "",
    ],
    [
      "white on a mid grey below luminance 160 stays",
      '<div data-bg="rgb(150, 160, 170)"><p id="x" data-color="rgb(255, 255, 255)">t</p></div>',
      "",
    ],
    ["white on a light own background", '<p id="x" data-color="rgba(255, 255, 255, 1)" data-bg="rgb(240, 240, 240)">t</p>', "#1a1a1a"],
    ["colours in other forms are skipped", '<p id="x" data-color="color(srgb 1 1 1)">t</p>', ""],
    ["fractional channels are skipped", '<p id="x" data-color="rgb(255.5, 255, 255)">t</p>', ""],
  ])("%s", (_name, markup, expected) => {
    const { body } = run(markup);
    const element = body.querySelector("#x") as HTMLElement;
    expect(element.style.getPropertyValue("color")).toBe(expected);
    if (expected) expect(element.style.getPropertyPriority("color")).toBe("important");
  });

  it("reports the height now and again 200 ms later", () => {
    Object.defineProperty(document.documentElement, "scrollHeight", { configurable: true, value: 345 });
    const { posts, timers } = run("<p>x</p>");
    expect(posts).toEqual([{ message: { type: "iframe-height", height: 345 }, origin: "*" }]);
    expect(timers).toHaveLength(1);
    timers[0]();
    expect(posts).toHaveLength(2);
  });

  it.each([
    ["under the cap", 4_000, "", []],
    ["at the cap", MAX_FRAME_HEIGHT, "", []],
    // Over the cap it also says where its document is scrolled, for the page's scroll keys.
    ["over the cap", MAX_FRAME_HEIGHT + 1, "auto", [{ message: { type: "frame-scroll", top: 0, max: 1, seq: 0 }, origin: "*" }]],
  ])("a mail %s: its document scrolls %s", (_name, height, overflow, scrollReports) => {
    const root = document.documentElement;
    Object.defineProperty(root, "scrollHeight", { configurable: true, value: height });
    Object.defineProperty(root, "clientHeight", { configurable: true, value: Math.min(height, MAX_FRAME_HEIGHT) });
    const { posts } = run("<p>x</p>");
    expect(posts).toEqual([{ message: { type: "iframe-height", height }, origin: "*" }, ...scrollReports]);
    expect(root.style.getPropertyValue("overflow")).toBe(overflow);
    // Each position it reports is where it is: a mail's smooth scrolling does not animate the page's orders.
    expect(root.style.getPropertyValue("scroll-behavior")).toBe(overflow === "" ? "" : "auto");
    root.removeAttribute("style");
    delete (root as unknown as Record<string, unknown>).clientHeight;
  });

  it("stops scrolling its document when the mail shrinks under the cap, keeping the root's own style", () => {
    Object.defineProperty(document.documentElement, "scrollHeight", { configurable: true, value: MAX_FRAME_HEIGHT * 2 });
    document.documentElement.setAttribute("style", "color-scheme: light only;");
    const { body } = run('<img src="x.png">');
    expect(document.documentElement.style.getPropertyPriority("overflow")).toBe("important");
    Object.defineProperty(document.documentElement, "scrollHeight", { configurable: true, value: 900 });
    body.querySelector("img")!.dispatchEvent(new Event("load"));
    expect(document.documentElement.getAttribute("style")).toBe("color-scheme: light only;");
    document.documentElement.removeAttribute("style");
  });

  describe("scroll orders from the page", () => {
    // A mail of 130,000 px in the frame's 100,000 px box: its document scrolls 0..30,000.
    const HEIGHT = 130_000;
    const MAX = HEIGHT - MAX_FRAME_HEIGHT;
    let scroll = 0;

    function tall(height = HEIGHT) {
      const root = document.documentElement;
      scroll = 0;
      Object.defineProperty(root, "scrollHeight", { configurable: true, value: height });
      Object.defineProperty(root, "clientHeight", { configurable: true, value: Math.min(height, MAX_FRAME_HEIGHT) });
      Object.defineProperty(root, "scrollTop", {
        configurable: true,
        get: () => scroll,
        set: (value: number) => (scroll = Math.max(0, Math.min(Math.max(0, height - MAX_FRAME_HEIGHT), value))),
      });
      const frame = run("<p>x</p>");
      frame.posts.length = 0;
      const order = (data: unknown, source: unknown = frame.parent) => frame.fireWindow("message", { data, source, origin: "null" });
      return { ...frame, order };
    }

    afterEach(() => {
      const root = document.documentElement;
      root.removeAttribute("style");
      for (const key of ["clientHeight", "scrollTop"]) delete (root as unknown as Record<string, unknown>)[key];
    });

    const report = (top: number, seq: number, max = MAX) => ({ message: { type: "frame-scroll", top, max, seq }, origin: "*" });

    it("scrolls its document where the page says and tells it where that is, with the order's number", () => {
      const { posts, order } = tall();
      order({ type: "scroll-frame", top: 12_000, seq: 1 });
      expect(scroll).toBe(12_000);
      order({ type: "scroll-frame", top: 99_999, seq: 2 });
      order({ type: "scroll-frame", top: -50, seq: 3 });
      expect(scroll).toBe(0);
      expect(posts).toEqual([report(12_000, 1), report(MAX, 2), report(0, 3)]);
    });

    it("follows orders sent faster than it answers, each from where the last left it", () => {
      const { posts, order } = tall();
      for (let seq = 1; seq <= 5; seq++) order({ type: "scroll-frame", top: seq * 7_000, seq });
      expect(scroll).toBe(MAX);
      expect(posts.map((post) => (post as { message: { seq: number } }).message.seq)).toEqual([1, 2, 3, 4, 5]);
    });

    it.each<[string, unknown, "parent" | "other"]>([
      ["from another window", { type: "scroll-frame", top: 5_000, seq: 1 }, "other"],
      ["with no source", { type: "scroll-frame", top: 5_000, seq: 1 }, "other"],
      ["of another type", { type: "scroll-to", top: 5_000, seq: 1 }, "parent"],
      ["with a top that is not a number", { type: "scroll-frame", top: "5000", seq: 1 }, "parent"],
      ["with a top of NaN", { type: "scroll-frame", top: Number.NaN, seq: 1 }, "parent"],
      ["with an endless top", { type: "scroll-frame", top: Number.POSITIVE_INFINITY, seq: 1 }, "parent"],
      ["without a number", { type: "scroll-frame", top: 5_000 }, "parent"],
      ["that is no object", "scroll-frame", "parent"],
      ["that is null", null, "parent"],
    ])("ignores an order %s", (name, data, from) => {
      const { posts, order } = tall();
      order(data, from === "parent" ? undefined : name === "with no source" ? null : { postMessage: () => {} });
      expect(scroll).toBe(0);
      expect(posts).toEqual([]);
    });

    it("ignores the page's orders in a mail under the cap, which never scrolls", () => {
      const { posts, order } = tall(4_000);
      order({ type: "scroll-frame", top: 1_000, seq: 1 });
      expect(scroll).toBe(0);
      expect(posts).toEqual([]);
    });

    it("tells the page where the wheel or a scroll bar took it, with the last order it followed", () => {
      const { posts, order, fire } = tall();
      order({ type: "scroll-frame", top: 1_000, seq: 4 });
      scroll = 9_000;
      fire("scroll", {});
      expect(posts.at(-1)).toEqual(report(9_000, 4));
    });

    it("says nothing of scrolling in a mail under the cap", () => {
      const { posts, fire } = tall(4_000);
      fire("scroll", {});
      expect(posts).toEqual([]);
    });
  });

  it("reports again when an image finishes loading", () => {
    Object.defineProperty(document.documentElement, "scrollHeight", { configurable: true, value: 100 });
    const { posts, body } = run('<img src="x.png">');
    Object.defineProperty(document.documentElement, "scrollHeight", { configurable: true, value: 600 });
    body.querySelector("img")!.dispatchEvent(new Event("load"));
    expect(posts.at(-1)).toEqual({ message: { type: "iframe-height", height: 600 }, origin: "*" });
  });

  /** A click (or other pointer event) on `element`, its path running up to the document. */
  function pointerEvent(element: Element, overrides: Record<string, unknown> = {}) {
    const path: EventTarget[] = [];
    for (let node: Node | null = element; node; node = node.parentNode) path.push(node);
    const event = {
      isTrusted: true,
      target: element,
      relatedTarget: null as unknown,
      defaultPrevented: false,
      composedPath: () => path,
      preventDefault() {
        event.defaultPrevented = true;
      },
      stopPropagation() {},
      ...overrides,
    };
    return event;
  }

  function noHeight() {
    Object.defineProperty(document.documentElement, "scrollHeight", { configurable: true, value: 0 });
  }

  it.each([
    ["an HTML link, from a span inside it", '<a href=" https://example.com/a "><span id="x">go</span></a>', "https://example.com/a", "go"],
    ["an SVG link", '<svg><a href="https://example.com/svg"><text id="x">svg</text></a></svg>', "https://example.com/svg", "svg"],
    ["an SVG link by xlink:href", '<svg xmlns:xlink="http://www.w3.org/1999/xlink"><a xlink:href="https://example.com/old"><text id="x">old</text></a></svg>', "https://example.com/old", "old"],
    ["an area of an image map", '<map name="m"><area id="x" href="https://example.com/area" alt="Area"></map>', "https://example.com/area", "Area"],
    ["a relative link, as written", '<a href="page.html" id="x">rel</a>', "page.html", "rel"],
    ["a scheme-relative link, as written", '<a href="//example.com/p" id="x">p</a>', "//example.com/p", "p"],
  ])("hands a real click on %s to the page, address as written", (_name, markup, url, text) => {
    noHeight();
    const { posts, body, fire } = run(markup, { userActivation: { isActive: true } });
    const click = pointerEvent(body.querySelector("#x")!);
    fire("click", click);
    expect(click.defaultPrevented).toBe(true);
    expect(posts).toEqual([{ message: { type: "open-url", url, text }, origin: "*" }]);
  });

  it("hands a real click on a MathML element with an href to the page", () => {
    noHeight();
    const { posts, body, fire } = run('<p id="p"></p>', { userActivation: { isActive: true } });
    const MATHML = "http://www.w3.org/1998/Math/MathML";
    const row = document.createElementNS(MATHML, "mrow");
    row.setAttribute("href", "https://example.com/math");
    const identifier = document.createElementNS(MATHML, "mi");
    identifier.textContent = "x";
    row.appendChild(identifier);
    body.querySelector("#p")!.appendChild(row);
    fire("click", pointerEvent(identifier));
    expect(posts).toEqual([{ message: { type: "open-url", url: "https://example.com/math", text: "x" }, origin: "*" }]);
  });

  it("finds a link inside a shadow root through the event's path", () => {
    noHeight();
    const { posts, body, fire } = run('<div id="host"></div>', { userActivation: { isActive: true } });
    const host = body.querySelector("#host")!;
    const shadow = host.attachShadow({ mode: "open" });
    shadow.innerHTML = '<a href="https://example.com/shadow"><b>in shadow</b></a>';
    const inner = shadow.querySelector("b")!;
    // Outside the root the target is the host; the path still holds the anchor.
    fire("click", pointerEvent(host, { composedPath: () => [inner, inner.parentNode, shadow, host, body] }));
    expect(posts).toEqual([{ message: { type: "open-url", url: "https://example.com/shadow", text: "in shadow" }, origin: "*" }]);
  });

  it.each([
    ["a synthetic click", { isTrusted: false }, { isActive: true }],
    ["a trusted event without user activation", {}, { isActive: false }],
  ])("swallows %s: no navigation, nothing posted", (_name, overrides, userActivation) => {
    noHeight();
    const { posts, body, fire } = run('<a href="https://example.com/page"><span id="inner">go</span></a>', { userActivation });
    const click = pointerEvent(body.querySelector("#inner")!, overrides);
    fire("click", click);
    expect(click.defaultPrevented).toBe(true);
    expect(posts).toEqual([]);
  });

  it.each([
    ["#part2", "part2", 0],
    ["#named", "named", 0],
    ["#top", "top", 0],
    ["#", "", 0],
  ])("a click on %s scrolls within the mail, never opens", (href) => {
    noHeight();
    const { posts, body, fire } = run(`<a id="x" href="${href}">jump</a><h2 id="part2">Two</h2><a name="named"></a>`, {
      userActivation: { isActive: true },
    });
    fire("click", pointerEvent(body.querySelector("#x")!));
    expect(posts).toHaveLength(1);
    expect((posts[0] as { message: { type: string; top: number } }).message.type).toBe("scroll-to");
    expect(typeof (posts[0] as { message: { top: number } }).message.top).toBe("number");
  });

  it.each([
    // name, content height, frame viewport, inner scroll before, target's place in the mail, inner scroll after, posted top
    ["under the cap", 5_000, 5_000, 0, 3_000, 0, 3_000],
    ["over the cap, in the frame's upper half", 120_000, 100_000, 0, 40_000, 0, 40_000],
    ["over the cap, below the frame's box", 120_000, 100_000, 0, 110_000, 60_000, 50_000],
    ["over the cap, above the scrolled part", 120_000, 100_000, 20_000, 10_000, 0, 10_000],
    ["over the cap, in the scrolled part's upper half", 120_000, 100_000, 20_000, 30_000, 20_000, 10_000],
  ])("a fragment link in a mail %s lands in the frame's box", (_name, height, viewport, scrolled, place, after, posted) => {
    noHeight();
    const root = document.documentElement;
    const { posts, body, fire } = run(`<a id="x" href="#far">jump</a><p id="far">there</p>`, { userActivation: { isActive: true } });
    let scroll = scrolled;
    Object.defineProperty(root, "scrollHeight", { configurable: true, value: height });
    Object.defineProperty(root, "clientHeight", { configurable: true, value: viewport });
    Object.defineProperty(root, "scrollTop", { configurable: true, get: () => scroll, set: (v: number) => (scroll = v) });
    root.getBoundingClientRect = () => ({ top: -scroll }) as DOMRect;
    body.querySelector("#far")!.getBoundingClientRect = () => ({ top: place - scroll }) as DOMRect;
    fire("click", pointerEvent(body.querySelector("#x")!));
    expect(posts).toEqual([{ message: { type: "scroll-to", top: posted }, origin: "*" }]);
    expect(scroll).toBe(after);
    for (const key of ["clientHeight", "scrollTop", "getBoundingClientRect"]) delete (root as unknown as Record<string, unknown>)[key];
  });

  it("a fragment naming nothing in the mail does nothing", () => {
    noHeight();
    const { posts, body, fire } = run('<a id="x" href="#nowhere">jump</a>', { userActivation: { isActive: true } });
    fire("click", pointerEvent(body.querySelector("#x")!));
    expect(posts).toEqual([]);
  });

  it("tells the page the address of the link under the pointer, and when the pointer leaves", () => {
    noHeight();
    const { posts, body, fire } = run('<p id="p">x <a id="x" href="https://example.com/hover"><b id="b">h</b></a></p>');
    fire("mouseover", pointerEvent(body.querySelector("#b")!));
    fire("mouseover", pointerEvent(body.querySelector("#x")!));
    fire("mouseover", pointerEvent(body.querySelector("#p")!));
    fire("mouseover", pointerEvent(body.querySelector("#b")!));
    fire("mouseout", pointerEvent(body.querySelector("#b")!, { relatedTarget: null }));
    expect(posts.map((p) => (p as { message: unknown }).message)).toEqual([
      { type: "link-hover", url: "https://example.com/hover" },
      { type: "link-hover", url: null },
      { type: "link-hover", url: "https://example.com/hover" },
      { type: "link-hover", url: null },
    ]);
  });

  it.each([
    ["img-src", true],
    ["style-src-elem", true],
    ["font-src", true],
    ["media-src", true],
    ["script-src-elem", false],
    ["frame-src", false],
  ])("a load the policy held back under %s is reported: %s", (directive, reported) => {
    noHeight();
    const { posts, fire } = run("<p>x</p>");
    fire("securitypolicyviolation", { effectiveDirective: directive });
    fire("securitypolicyviolation", { effectiveDirective: directive });
    expect(posts.map((p) => (p as { message: unknown }).message)).toEqual(reported ? [{ type: "remote-blocked" }] : []);
  });

  it("repairs a huge mail in slices of a few milliseconds, yielding in between", () => {
    noHeight();
    let clock = 0;
    const markup = Array.from({ length: 50 }, (_, i) => `<p id="p${i}" data-color="rgb(255, 255, 255)">t</p>`).join("");
    // Every read of the clock moves it 3 ms on, as if each element took that long.
    const { body, timers } = run(markup, { now: () => (clock += 3) });
    const repaired = () => [...body.querySelectorAll("p")].filter((p) => (p as HTMLElement).style.getPropertyValue("color") !== "").length;
    const firstSlice = repaired();
    expect(firstSlice).toBeGreaterThan(0);
    expect(firstSlice).toBeLessThan(10);
    // Timers: the height report at 200 ms and one per pending slice; run them all.
    for (let guard = 0; guard < 100 && timers.length > 0; guard++) timers.shift()!();
    expect(repaired()).toBe(50);
  });
});
