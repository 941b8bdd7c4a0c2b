// Reads a JSON text as it arrives, piece by piece, and keeps all of it but the
// strings a caller takes over: those the caller sees as they stream past and
// replaces with what it chooses to keep. String values are copied in slices
// found with indexOf, never character by character, so a body of megabytes
// costs little; only the structure between strings is walked. What is kept is
// JSON again, read with JSON.parse at the end (escapes and all).

export type PathStep = string | number;

/** A string value the caller took over: its raw text arrives in slices, without the quotes. */
export interface StringTaker {
  take(slice: string): void;
  /** The string has closed: the JSON value to keep in its place. */
  close(): string;
}

/**
 * Asked at every string value whose member is named `data`, with its path and
 * a reader of what arrived before it (closed, that value left as ""), whether
 * the caller takes it over.
 */
export type ClaimString = (path: readonly PathStep[], before: () => unknown) => StringTaker | undefined;

interface ObjectFrame {
  kind: "object";
  key: string;
  expect: "key" | "colon" | "value" | "next";
}

interface ArrayFrame {
  kind: "array";
  index: number;
  expect: "value" | "next";
}

type Frame = ObjectFrame | ArrayFrame;

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const isSpace = (c: number) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;

/** The index of the quote that closes the string opening at `start`, or -1 when it has not arrived. */
export function stringEnd(text: string, start: number): number {
  let at = start + 1;
  for (;;) {
    const quote = text.indexOf('"', at);
    if (quote < 0) return -1;
    let slashes = 0;
    while (text.charCodeAt(quote - 1 - slashes) === BACKSLASH) slashes++;
    if (slashes % 2 === 0) return quote;
    at = quote + 1;
  }
}

/** The end (exclusive) of a number or literal starting at `start`, or -1 when the text may go on. */
function literalEnd(text: string, start: number): number {
  let at = start;
  while (at < text.length && /[-+.\w]/.test(text[at])) at++;
  return at < text.length ? at : -1;
}

/** A string value being copied or handed to its taker, slice by slice. */
interface OpenString {
  taker?: StringTaker;
  /** Backslashes that ended the last slice, for a quote the next slice starts with. */
  slashes: number;
}

export class JsonSkimError extends Error {}

export function createJsonSkimmer(claim: ClaimString) {
  const stack: Frame[] = [];
  const kept: string[] = [];
  let text = "";
  let at = 0;
  let open: OpenString | undefined;
  let ended = false;

  const closers = () =>
    stack
      .map((frame) => (frame.kind === "object" ? "}" : "]"))
      .reverse()
      .join("");
  const path = (): PathStep[] => stack.map((frame) => (frame.kind === "object" ? frame.key : frame.index));
  // What arrived before the value starting now, read only if asked: the kept text only grows.
  const before = () => {
    const count = kept.length;
    const close = closers();
    return () => JSON.parse(`${kept.slice(0, count).join("")}""${close}`) as unknown;
  };
  const invalid = (): never => {
    throw new JsonSkimError("The answer is not JSON");
  };

  const afterValue = () => {
    const top = stack[stack.length - 1];
    if (top) top.expect = "next";
    else ended = true;
  };

  // The open string's next slice; false when the text ends before it closes.
  const readString = (): boolean => {
    const string = open!;
    let quote = text.indexOf('"', at);
    for (;;) {
      if (quote < 0) break;
      let slashes = 0;
      while (quote - 1 - slashes >= at && text.charCodeAt(quote - 1 - slashes) === BACKSLASH) slashes++;
      if (quote - slashes === at) slashes += string.slashes;
      if (slashes % 2 === 0) break;
      quote = text.indexOf('"', quote + 1);
    }
    const end = quote < 0 ? text.length : quote;
    const slice = text.slice(at, end);
    if (string.taker) string.taker.take(slice);
    else kept.push(slice);
    if (quote < 0) {
      let slashes = 0;
      while (slashes < slice.length && slice.charCodeAt(slice.length - 1 - slashes) === BACKSLASH) slashes++;
      string.slashes = slashes === slice.length ? string.slashes + slashes : slashes;
      at = text.length;
      return false;
    }
    kept.push(string.taker ? string.taker.close() : '"');
    open = undefined;
    at = quote + 1;
    afterValue();
    return true;
  };

  const startValue = (): boolean => {
    const c = text.charCodeAt(at);
    if (c === 0x7b) {
      stack.push({ kind: "object", key: "", expect: "key" });
      kept.push("{");
      at++;
      return true;
    }
    if (c === 0x5b) {
      stack.push({ kind: "array", index: 0, expect: "value" });
      kept.push("[");
      at++;
      return true;
    }
    if (c === QUOTE) {
      const top = stack[stack.length - 1];
      const taker = top?.kind === "object" && top.key === "data" ? claim(path(), before()) : undefined;
      if (!taker) kept.push('"');
      open = { slashes: 0, ...(taker ? { taker } : {}) };
      at++;
      return true;
    }
    const end = literalEnd(text, at);
    if (end < 0) return false;
    if (end === at) invalid();
    kept.push(text.slice(at, end));
    at = end;
    afterValue();
    return true;
  };

  const step = (): boolean => {
    const top = stack[stack.length - 1];
    const c = text.charCodeAt(at);
    if (!top) return startValue();
    if (top.kind === "array") {
      if (c === 0x5d && (top.expect === "next" || top.index === 0)) {
        stack.pop();
        kept.push("]");
        at++;
        afterValue();
        return true;
      }
      if (top.expect === "next") {
        if (c !== 0x2c) invalid();
        top.index++;
        top.expect = "value";
        kept.push(",");
        at++;
        return true;
      }
      return startValue();
    }
    switch (top.expect) {
      case "key":
      case "next": {
        if (c === 0x7d) {
          stack.pop();
          kept.push("}");
          at++;
          afterValue();
          return true;
        }
        if (top.expect === "next") {
          if (c !== 0x2c) invalid();
          top.expect = "key";
          kept.push(",");
          at++;
          return true;
        }
        if (c !== QUOTE) invalid();
        const end = stringEnd(text, at);
        if (end < 0) return false;
        const key = text.slice(at, end + 1);
        top.key = JSON.parse(key) as string;
        kept.push(key);
        top.expect = "colon";
        at = end + 1;
        return true;
      }
      case "colon":
        if (c !== 0x3a) invalid();
        kept.push(":");
        top.expect = "value";
        at++;
        return true;
      case "value":
        return startValue();
    }
  };

  return {
    /** Takes the next piece of the text; throws when it is not JSON. */
    push(piece: string): void {
      text = at < text.length ? text.slice(at) + piece : piece;
      at = 0;
      while (at < text.length) {
        if (open) {
          if (!readString()) break;
          continue;
        }
        if (isSpace(text.charCodeAt(at))) {
          at++;
          continue;
        }
        if (ended) invalid();
        if (!step()) break;
      }
      if (at >= text.length) {
        text = "";
        at = 0;
      }
    },
    /** The value read, once the text has ended; throws when it ended early. */
    end(): unknown {
      if (!ended || open) invalid();
      return JSON.parse(kept.join(""));
    },
  };
}
