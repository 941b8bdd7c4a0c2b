import { describe, expect, it } from "vitest";
import { readTnef } from "./tnef";

// A small TNEF writer, enough to build the streams Outlook sends.
const u16 = (n: number) => [n & 255, (n >> 8) & 255];
const u32 = (n: number) => [n & 255, (n >> 8) & 255, (n >> 16) & 255, (n >>> 24) & 255];
const padded = (bytes: number[]) => [...bytes, ...new Array((4 - (bytes.length % 4)) % 4).fill(0)];
const ascii = (text: string) => [...new TextEncoder().encode(text), 0];
const utf16 = (text: string) => [...text].flatMap((c) => u16(c.charCodeAt(0))).concat([0, 0]);

function attribute(level: number, id: number, data: number[], length = data.length): number[] {
  const sum = data.reduce((a, b) => (a + b) & 0xffff, 0);
  return [level, ...u32(id), ...u32(length), ...data, ...u16(sum)];
}

const RENDDATA = (level = 2) => attribute(level, 0x00069002, new Array(14).fill(0));
const title = (name: string) => attribute(2, 0x00018010, ascii(name));
const data = (bytes: number[]) => attribute(2, 0x0006800f, bytes);
const stringProperty = (type: number, id: number, value: number[]) => [...u16(type), ...u16(id), ...u32(1), ...u32(value.length), ...padded(value)];
const namedLong = [...u16(0x0003), ...u16(0x8005), ...new Array(16).fill(7), ...u32(1), ...u32(6), ...padded(utf16("Ab")), ...u32(42)];
const properties = (count: number, ...props: number[][]) => attribute(2, 0x00069005, [...u32(count), ...props.flat()]);
// An attached message: attach method 5, its content an object property (an IID, then a stream of its own), no attAttachData.
const attachedMessage = properties(2, [...u16(0x0003), ...u16(0x3705), ...u32(5)], [...u16(0x000d), ...u16(0x3701), ...u32(1), ...u32(20), ...new Array(20).fill(3)]);
const stream = (...attributes: number[][]) =>
  Uint8Array.from([...u32(0x223e9f78), ...u16(0x1234), ...attribute(1, 0x00078008, ascii("IPM.Microsoft Mail.Note")), ...attributes.flat()]);

const read = (bytes: Uint8Array) => readTnef(bytes).files.map((file) => [file.fileName, new TextDecoder().decode(file.bytes)]);

describe("tnefFiles", () => {
  it("gives each attachment's bytes under its long name, else its title", () => {
    const bytes = stream(
      RENDDATA(),
      title("BUDGET~1.XLS"),
      data([...new TextEncoder().encode("sheet")]),
      properties(3, [...u16(0x0003), ...u16(0x0e20), ...u32(5)], namedLong, stringProperty(0x001f, 0x3707, utf16("Budget 2024 – Ü.xlsx"))),
      RENDDATA(),
      title("notes.txt"),
      data([...new TextEncoder().encode("plain")]),
    );
    expect(read(bytes)).toEqual([
      ["Budget 2024 – Ü.xlsx", "sheet"],
      ["notes.txt", "plain"],
    ]);
  });

  it("reads an 8-bit long name and keeps only the last part of a path", () => {
    const bytes = stream(RENDDATA(), title("X"), data([1]), properties(1, stringProperty(0x001e, 0x3707, ascii("C:\\Users\\ann\\..\\report.pdf"))));
    expect(read(bytes).map(([name]) => name)).toEqual(["report.pdf"]);
  });

  it.each([
    ["not TNEF", Uint8Array.from(new TextEncoder().encode("PK\u0003\u0004 a zip file")), []],
    ["empty", new Uint8Array(0), []],
    ["an attachment without data", stream(RENDDATA(), title("gone.txt")), []],
    ["an attribute longer than the stream", stream(RENDDATA(), title("a.txt"), data([1]), RENDDATA(), attribute(2, 0x0006800f, [1, 2], 0xffffffff)), [["a.txt", "\u0001"]]],
    ["a stream cut inside a file", stream(RENDDATA(), title("a.txt"), data([1]), RENDDATA(), title("b.txt"), data([1, 2, 3, 4])).slice(0, -3), [["a.txt", "\u0001"]]],
    ["a property count of four billion", stream(RENDDATA(), title("t.txt"), data([1]), properties(0xffffffff, stringProperty(0x001e, 0x3707, ascii("long.txt")))), [["long.txt", "\u0001"]]],
    ["a property value longer than its list", stream(RENDDATA(), title("t.txt"), data([1]), properties(1, [...u16(0x001e), ...u16(0x3707), ...u32(1), ...u32(0x7fffffff), 65])), [["t.txt", "\u0001"]]],
    ["a property of a type no writer uses", stream(RENDDATA(), title("t.txt"), data([1]), properties(2, [...u16(0x0999), ...u16(0x3707), 1, 2, 3, 4], stringProperty(0x001e, 0x3707, ascii("no.txt")))), [["t.txt", "\u0001"]]],
    ["attachment attributes before any attachment began", stream(title("stray.txt"), data([9]), RENDDATA(1)), []],
    ["no name at all", stream(RENDDATA(), data([5])), [["attachment-1", "\u0005"]]],
  ])("%s", (_, bytes, files) => {
    expect(read(bytes)).toEqual(files);
  });

  it.each([
    ["every attachment read as a file", stream(RENDDATA(), title("a.txt"), data([1])), true],
    ["no attachment at all", stream(), true],
    ["an attached message beside a file", stream(RENDDATA(), title("a.txt"), data([1]), RENDDATA(), title("FW: Plan"), attachedMessage), false],
    ["a stream cut inside a file", stream(RENDDATA(), title("a.txt"), data([1]), RENDDATA(), title("b.txt"), data([1, 2, 3, 4])).slice(0, -3), false],
    ["an attribute longer than the stream", stream(RENDDATA(), title("a.txt"), data([1]), attribute(2, 0x0006800f, [1, 2], 0xffffffff)), false],
    ["not TNEF", Uint8Array.from([1, 2, 3, 4, 5, 6]), false],
  ])("says whether its files are all it holds: %s", (_, bytes, complete) => {
    expect(readTnef(bytes).complete).toBe(complete);
  });
});
