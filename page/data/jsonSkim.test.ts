import { describe, expect, it } from "vitest";
import { createJsonSkimmer, type ClaimString, type PathStep, type StringTaker } from "./jsonSkim";

const compact = '{"id":"t1","messages":[{"id":"m1","labelIds":["INBOX"],"payload":{"headers":[{"name":"Subject","value":"a \\"b\\" \\u003cc\\u003e ]}"}],"body":{"size":3,"data":"QUJD"}}}],"n":-1.5e3,"ok":true,"none":null}';
const pretty = JSON.stringify(JSON.parse(compact), null, 2);
const dataLast = '{ "messages" : [ { "payload" : { "body" : { "size" : 3 , "data" : "QUJD" } , "mimeType" : "text/html" } , "id" : "m1" } ] , "id" : "t1" }';
const escapedData = '{"data":"a\\\\","x":{"data":"\\\\\\"q\\\\"}}';

// Feeds the text in pieces of `size`; the claimed strings are heard, and kept as "<n chars>".
function skim(text: string, size: number, claimFor: (path: readonly PathStep[]) => boolean = () => true) {
  const heard: Array<{ path: readonly PathStep[]; text: string; before: unknown }> = [];
  const claim: ClaimString = (path, before) => {
    if (!claimFor(path)) return undefined;
    const one = { path, text: "", before: before() };
    heard.push(one);
    const taker: StringTaker = {
      take: (slice) => void (one.text += slice),
      close: () => JSON.stringify(`<${one.text.length} chars>`),
    };
    return taker;
  };
  const skimmer = createJsonSkimmer(claim);
  for (let at = 0; at < text.length; at += size) skimmer.push(text.slice(at, at + size));
  return { value: skimmer.end(), heard };
}

describe("createJsonSkimmer", () => {
  it.each([
    ["compact", compact],
    ["pretty-printed", pretty],
    ["members in another order, spaced", dataLast],
  ])("keeps %s JSON whole but the strings taken over, whatever the pieces", (_, text) => {
    for (const size of [1, 3, 17, text.length]) {
      const { value, heard } = skim(text, size);
      const whole = JSON.parse(text) as { messages: Array<{ payload: { body: { data: string } } }> };
      whole.messages[0]!.payload.body.data = "<4 chars>";
      expect(value).toEqual(whole);
      expect(heard.map((one) => [one.path, one.text])).toEqual([[["messages", 0, "payload", "body", "data"], "QUJD"]]);
      // What came before the string, closed, is JSON with it emptied.
      expect((heard[0]!.before as { messages: Array<{ payload: { body: unknown } }> }).messages[0]!.payload.body).toEqual({ size: 3, data: "" });
    }
  });

  it("finds the end of a string whose backslashes fall on either side of a piece's edge", () => {
    for (const size of [1, 2, 3, 5]) {
      expect(skim(escapedData, size, () => false).value).toEqual(JSON.parse(escapedData));
      expect(skim(escapedData, size).heard.map((one) => one.text)).toEqual(["a\\\\", '\\\\\\"q\\\\']);
    }
  });

  it.each([
    ["the text is not JSON", '{"id" "t1"}'],
    ["a bracket closes what it did not open", '{"messages":[}'],
    ["an array holds an empty slot", '{"messages":[1,,2]}'],
    ["a second value follows the first", '{"a":1} {"b":2}'],
  ])("throws when %s", (_, text) => {
    expect(() => skim(text, 4)).toThrow();
  });

  it.each([
    ["inside a string", '{"messages":[{"snippet":"half of a str'],
    ["inside a number", '{"messages":[{"sizeEstimate":12'],
    ["inside a string taken over", '{"data":"QUJ'],
  ])("throws at the end of a text that stops %s", (_, text) => {
    expect(() => skim(text, 5)).toThrow();
  });
});
