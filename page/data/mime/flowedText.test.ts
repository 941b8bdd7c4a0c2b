import { describe, expect, it } from "vitest";
import { unflowText } from "./flowedText";

const DEL_SP = { delSp: true };
const KEEP_SP = { delSp: false };

describe("unflowText", () => {
  it.each([
    ["soft breaks join, the space kept", "one \ntwo \nthree\nfour", KEEP_SP, "one two three\nfour"],
    ["DelSp=yes drops the space before a soft break", "Donau\u00addampf \nschiff \nfahrt", DEL_SP, "Donau\u00addampfschifffahrt"],
    ["CR LF line breaks read as LF", "a \r\nb\r\nc", KEEP_SP, "a b\nc"],
    ["space-stuffing comes off once", "  indented\n From here\n >not quoted", KEEP_SP, " indented\nFrom here\n>not quoted"],
    ["quote depth from the run of >", "> a \n> b\n>> c \n>>d", KEEP_SP, "> a b\n>> c d"],
    ["a change of depth ends the paragraph", "> soft at depth one \n>> next depth", KEEP_SP, "> soft at depth one \n>> next depth"],
    ["an empty quoted line stays a bare >", "> a\n>\n> b", KEEP_SP, "> a\n>\n> b"],
    ["the signature separator keeps its space and is never joined", "Thanks \n-- \nAda", KEEP_SP, "Thanks \n-- \nAda"],
    ["a quoted separator too", "> text \n> -- \n> Sig", KEEP_SP, "> text \n> -- \n> Sig"],
    ["a soft last line ends the text", "end \n", KEEP_SP, "end \n"],
    ["a soft line before an empty one ends its paragraph", "para \n\nnext", KEEP_SP, "para \nnext"],
  ])("%s", (_, text, options, shown) => {
    expect(unflowText(text, options)).toBe(shown);
  });
});
