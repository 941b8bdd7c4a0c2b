import { describe, expect, it } from "vitest";
import { createPrefixScanner, type PathStep, type PrefixScan } from "./jsonPrefix";

const TARGET = ["messages", 0, "payload", "body", "data"];
const same = (path: readonly PathStep[]) => path.length === TARGET.length && path.every((step, i) => step === TARGET[i]);

// Feeds the text in pieces of `size` and gives the first answer that is not "more".
function scanInPieces(text: string, size: number): PrefixScan {
  const scanner = createPrefixScanner((path) => (same(path) ? "found" : "read"));
  for (let end = size; ; end += size) {
    const scan = scanner.scan(text.slice(0, Math.min(end, text.length)));
    if (scan.kind !== "more" || end >= text.length) return scan;
  }
}

const compact = '{"id":"t1","messages":[{"id":"m1","labelIds":["INBOX"],"payload":{"headers":[{"name":"Subject","value":"a \\"b\\" \\u003cc\\u003e ]}"}],"body":{"size":3,"data":"QUJD"}}}]}';
const pretty = JSON.stringify(JSON.parse(compact), null, 2);
const dataLast = '{ "messages" : [ { "payload" : { "body" : { "size" : 3 , "data" : "QUJD" } , "mimeType" : "text/html" } , "id" : "m1" } ] , "id" : "t1" }';

describe("createPrefixScanner", () => {
  it.each([
    ["compact", compact],
    ["pretty-printed", pretty],
    ["members in another order, spaced", dataLast],
  ])("finds where the value begins in %s JSON, whatever the pieces", (_, text) => {
    for (const size of [1, 3, 17, text.length]) {
      const scan = scanInPieces(text, size);
      expect(scan.kind).toBe("found");
      if (scan.kind !== "found") continue;
      expect(text.slice(scan.at, scan.at + 6)).toBe('"QUJD"');
      // What came before, closed, is JSON with the value emptied.
      const before = JSON.parse(`${text.slice(0, scan.at)}""${scan.closers}`) as { messages: Array<{ payload: { body: { data: string; size: number } } }> };
      expect(before.messages[0]!.payload.body).toEqual({ size: 3, data: "" });
    }
  });

  it.each([
    ["the value is missing", '{"id":"t1","messages":[{"id":"m1","payload":{"body":{"size":0}}}]}'],
    ["the text is not JSON", '{"id" "t1"}'],
    ["a bracket closes what it did not open", '{"messages":[}'],
    ["an array holds an empty slot", '{"messages":[1,,2]}'],
  ])("gives up when %s", (_, text) => {
    expect(scanInPieces(text, 4).kind).toBe("gave-up");
  });

  it("waits while the text ends inside a member before the value", () => {
    const scanner = createPrefixScanner((path) => (same(path) ? "found" : "read"));
    expect(scanner.scan('{"messages":[{"snippet":"half of a str').kind).toBe("more");
    expect(scanner.scan('{"messages":[{"snippet":"half of a string","sizeEstimate":12').kind).toBe("more");
  });

  it("stops where the verdict gives up", () => {
    const scanner = createPrefixScanner((path) => (path.length === 2 && path[1] === 1 ? "give-up" : "read"));
    expect(scanner.scan('{"messages":[{"id":"a"},{"id":"b"}]}').kind).toBe("gave-up");
  });
});
