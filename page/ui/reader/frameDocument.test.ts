import { createHash } from "node:crypto";
import {
  FRAME_POLICY,
  FRAME_SCRIPT,
  FRAME_SCRIPT_HASH,
  MAX_FRAME_HEIGHT,
  buildFrameDocument,
  clampFrameHeight,
  freshNonce,
} from "./frameDocument";

describe("frame document", () => {
  it("pins the hash of the frame script that the policy admits", () => {
    const actual = `sha256-${createHash("sha256").update(FRAME_SCRIPT, "utf8").digest("base64")}`;
    expect(FRAME_SCRIPT_HASH, "update FRAME_SCRIPT_HASH after changing FRAME_SCRIPT").toBe(actual);
    expect(FRAME_POLICY).toContain(`script-src '${actual}'`);
  });

  it("puts both policies in the head before any mail markup, and the mail in unchanged", () => {
    const mail = '<p onclick="x()">Hi</p><script>alert(1)</script></body></html><b>after</b>';
    const doc = buildFrameDocument(mail, "N0nce");
    const head = doc.slice(0, doc.indexOf("</head>"));
    expect(head).toContain(`<meta http-equiv="Content-Security-Policy" content="${FRAME_POLICY}">`);
    expect(head).toContain(`<meta http-equiv="Content-Security-Policy" content="script-src 'nonce-N0nce'">`);
    expect(doc.startsWith('<!DOCTYPE html><html style="color-scheme: light only;"><head><meta charset="utf-8">')).toBe(true);
    expect(doc).toContain(`<body>${mail}<script nonce="N0nce">${FRAME_SCRIPT}</script></body></html>`);
  });

  it.each([
    ["default-src 'none'"],
    ["object-src 'none'"],
    ["frame-src 'none'"],
    ["form-action 'none'"],
    ["base-uri 'none'"],
    ["connect-src 'none'"],
    ["img-src * data: blob:"],
    ["font-src * data:"],
  ])("the policy holds %s", (directive) => {
    expect(FRAME_POLICY.split("; ")).toContain(directive);
  });

  it("never lets inline script or eval in through the policy", () => {
    const scriptSrc = FRAME_POLICY.split("; ").find((d) => d.startsWith("script-src"));
    expect(scriptSrc).toBe(`script-src '${FRAME_SCRIPT_HASH}'`);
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

// The frame script run against a small DOM whose computed colours come from
// data attributes, so the luminance rule is checked exactly.
describe("frame script", () => {
  interface Run {
    posts: unknown[];
    timers: (() => void)[];
    body: HTMLElement;
  }

  function run(markup: string): Run {
    document.documentElement.removeAttribute("data-bg");
    document.body.innerHTML = markup;
    const posts: unknown[] = [];
    const timers: (() => void)[] = [];
    const computed = (element: Element) => ({
      color: element.getAttribute("data-color") ?? "rgb(26, 26, 26)",
      backgroundColor: element.getAttribute("data-bg") ?? "rgba(0, 0, 0, 0)",
    });
    const fakeParent = { postMessage: (message: unknown, origin: string) => posts.push({ message, origin }) };
    const script = new Function("getComputedStyle", "parent", "setTimeout", FRAME_SCRIPT);
    script(computed, fakeParent, (fn: () => void) => timers.push(fn));
    return { posts, timers, body: document.body };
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

  it("reports again when an image finishes loading", () => {
    Object.defineProperty(document.documentElement, "scrollHeight", { configurable: true, value: 100 });
    const { posts, body } = run('<img src="x.png">');
    Object.defineProperty(document.documentElement, "scrollHeight", { configurable: true, value: 600 });
    body.querySelector("img")!.dispatchEvent(new Event("load"));
    expect(posts.at(-1)).toEqual({ message: { type: "iframe-height", height: 600 }, origin: "*" });
  });

  it("swallows a synthetic link click: no navigation, nothing posted", () => {
    Object.defineProperty(document.documentElement, "scrollHeight", { configurable: true, value: 0 });
    const { posts, body } = run('<a href="https://example.com/page"><span id="inner">go</span></a>');
    const synthetic = new MouseEvent("click", { bubbles: true, cancelable: true });
    body.querySelector("#inner")!.dispatchEvent(synthetic);
    expect(synthetic.defaultPrevented).toBe(true);
    expect(posts).toEqual([]);
  });
});
