import { describe, expect, it } from "vitest";
import { enrichedToText } from "./enrichedText";

describe("enrichedToText", () => {
  it.each([
    ["commands go, their text stays", "<bold>Now</bold> is <Italic>the</Italic> time", "Now is the time"],
    ["<< is a less-than sign", "a <<b> c", "a <b> c"],
    ["a lone line break is a space", "one\r\ntwo", "one two"],
    ["n line breaks are n - 1", "one\n\ntwo\n\n\nthree", "one\ntwo\n\nthree"],
    ["parameters are not text", "<color><param>red</param>warm</color> <fontfamily><param>Times</param>words</fontfamily>", "warm words"],
    ["nofill keeps its lines", "<nofill>a\n  b\n\nc</nofill>", "a\n  b\n\nc"],
    ["a stray < that opens no command stays", "1 < 2 and <not a command>", "1 < 2 and <not a command>"],
    ["an unclosed param was no parameter: its text shows", "text <param>never\nclosed <bold>here</bold>", "text never closed here"],
    ["a param closed after a nested one is still hidden", "a<param>x<param>y</param>z</param>b", "ab"],
    ["a closing command without its opening changes nothing", "</nofill>a\nb", "a b"],
  ])("%s", (_, text, shown) => {
    expect(enrichedToText(text)).toBe(shown);
  });
});
