import { dedupeBySnippet, lastMessage, shownMessages } from "./threadMessages";
import { message, thread } from "../../testing/messageBuilders";

const ids = (list: { id: string }[]) => list.map((m) => m.id);

describe("dedupeBySnippet", () => {
  it.each([
    ["a repeated snippet drops the later copy", ["hi", "hi", "bye"], ["m0", "m2"]],
    ["the second of three repeats the first", ["one", "one", "three"], ["m0", "m2"]],
    ["two empty snippets keep only the first", ["", ""], ["m0"]],
    ["a missing snippet counts as empty", [undefined, ""], ["m0"]],
    ["repeats far apart still drop", ["a", "b", "a", "c", "b"], ["m0", "m1", "m3"]],
    ["distinct snippets all stay", ["a", "b", "c"], ["m0", "m1", "m2"]],
    ["snippets differing only in case stay", ["Hi", "hi"], ["m0", "m1"]],
  ])("%s", (_name, snippets, expected) => {
    const messages = snippets.map((snippet, i) => {
      const m = message({ id: `m${i}` });
      if (snippet === undefined) delete m.snippet;
      else m.snippet = snippet;
      return m;
    });
    expect(ids(dedupeBySnippet(messages))).toEqual(expected);
  });

  it("keeps the oldest copy even when the bodies differ", () => {
    const messages = [message({ id: "a", snippet: "s", text: "first" }), message({ id: "b", snippet: "s", text: "other" })];
    expect(ids(dedupeBySnippet(messages))).toEqual(["a"]);
  });
});

describe("shownMessages", () => {
  const messages = ["a", "b", "b", "c"].map((s, i) => message({ id: `m${i}`, snippet: s }));

  it.each([
    ["newest", ["m3", "m1", "m0"]],
    [undefined, ["m3", "m1", "m0"]],
    ["oldest", ["m0", "m1", "m3"]],
    ["anything else", ["m0", "m1", "m3"]],
  ])("order %s", (order, expected) => {
    expect(ids(shownMessages(messages, order))).toEqual(expected);
  });

  it("leaves the thread's own list untouched", () => {
    shownMessages(messages, "newest");
    expect(ids(messages)).toEqual(["m0", "m1", "m2", "m3"]);
  });
});

describe("lastMessage", () => {
  it("is the service's last entry, before de-duplication", () => {
    const t = thread("t", [message({ id: "a", snippet: "x" }), message({ id: "b", snippet: "x" })]);
    expect(lastMessage(t)?.id).toBe("b");
  });

  it("is nothing for a thread without messages", () => {
    expect(lastMessage({ id: "t" })).toBeUndefined();
  });
});
