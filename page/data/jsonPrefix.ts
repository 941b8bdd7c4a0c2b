// Reads the start of a JSON text as it arrives, far enough to find where the
// value at one path begins, in whatever order the members come. What came
// before that value, closed with the brackets still open, is JSON again, so
// JSON.parse reads every member that arrived in full (escapes and all); the
// value itself is not read here, since it may be megabytes long.

export type PathStep = string | number;

/** What to do on reaching a value: read on, stop there (found), or give up. */
export type ValueVerdict = "read" | "found" | "give-up";

export type PrefixScan =
  /** The text ends before the value; call again with more of it. */
  | { kind: "more" }
  /** The value starts at `at`; `closers` closes the containers open there. */
  | { kind: "found"; at: number; closers: string }
  /** The value is not there, or the caller gave up on the text. */
  | { kind: "gave-up" };

interface ObjectFrame {
  kind: "object";
  path: PathStep[];
  key: string;
  expect: "key" | "colon" | "value" | "next";
}

interface ArrayFrame {
  kind: "array";
  path: PathStep[];
  index: number;
  expect: "value" | "next";
}

type Frame = ObjectFrame | ArrayFrame;

const isSpace = (c: number) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;
const QUOTE = 0x22;
const BACKSLASH = 0x5c;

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

/**
 * A scanner over a growing text: `scan` takes the whole text so far each time
 * (it only ever grows) and resumes where it stopped. `verdict` hears the path
 * of every value as it begins.
 */
export function createPrefixScanner(verdict: (path: readonly PathStep[], first: string) => ValueVerdict) {
  const stack: Frame[] = [];
  let pos = 0;
  let ended: PrefixScan | undefined;

  const closers = () =>
    stack
      .map((frame) => (frame.kind === "object" ? "}" : "]"))
      .reverse()
      .join("");

  const afterValue = () => {
    const top = stack[stack.length - 1];
    if (top) top.expect = "next";
    else ended = { kind: "gave-up" };
  };

  // One value starting at `pos`; false when the text ends inside it.
  const startValue = (text: string, path: PathStep[]): boolean => {
    const first = text[pos];
    const said = verdict(path, first);
    if (said === "found") {
      ended = { kind: "found", at: pos, closers: closers() };
      return true;
    }
    if (said === "give-up") {
      ended = { kind: "gave-up" };
      return true;
    }
    if (first === "{") {
      stack.push({ kind: "object", path, key: "", expect: "key" });
      pos++;
      return true;
    }
    if (first === "[") {
      stack.push({ kind: "array", path, index: 0, expect: "value" });
      pos++;
      return true;
    }
    const end = first === '"' ? stringEnd(text, pos) + 1 : literalEnd(text, pos);
    if (end <= 0) return false;
    if (end === pos) return invalid();
    pos = end;
    afterValue();
    return true;
  };

  const step = (text: string): boolean => {
    const top = stack[stack.length - 1];
    const c = text.charCodeAt(pos);
    if (!top) return startValue(text, []);
    if (top.kind === "array") {
      if (c === 0x5d && (top.expect === "next" || top.index === 0)) {
        stack.pop();
        pos++;
        afterValue();
        return true;
      }
      if (top.expect === "next") {
        if (c !== 0x2c) return invalid();
        top.index++;
        top.expect = "value";
        pos++;
        return true;
      }
      return startValue(text, [...top.path, top.index]);
    }
    switch (top.expect) {
      case "key": {
        if (c === 0x7d) {
          stack.pop();
          pos++;
          afterValue();
          return true;
        }
        if (c !== QUOTE) return invalid();
        const end = stringEnd(text, pos);
        if (end < 0) return false;
        top.key = JSON.parse(text.slice(pos, end + 1)) as string;
        top.expect = "colon";
        pos = end + 1;
        return true;
      }
      case "colon":
        if (c !== 0x3a) return invalid();
        top.expect = "value";
        pos++;
        return true;
      case "value":
        return startValue(text, [...top.path, top.key]);
      case "next":
        if (c === 0x7d) {
          stack.pop();
          pos++;
          afterValue();
          return true;
        }
        if (c !== 0x2c) return invalid();
        top.expect = "key";
        pos++;
        return true;
    }
  };

  const invalid = (): boolean => {
    ended = { kind: "gave-up" };
    return true;
  };

  return {
    scan(text: string): PrefixScan {
      while (ended === undefined && pos < text.length) {
        if (isSpace(text.charCodeAt(pos))) {
          pos++;
          continue;
        }
        if (!step(text)) break;
      }
      return ended ?? { kind: "more" };
    },
  };
}
