import { describe, expect, it } from "vitest";
import { splitUuencoded } from "./uuencoded";

// Written by uuencode(1) from "Cat\n" and from the bytes 0..255.
const CAT = "begin 644 cat.txt\n$0V%T\"@``\n`\nend";

function uuencode(bytes: Uint8Array): string[] {
  const char = (six: number) => (six === 0 ? "`" : String.fromCharCode(32 + six));
  const lines: string[] = [];
  for (let start = 0; start < bytes.length; start += 45) {
    const chunk = bytes.subarray(start, start + 45);
    let line = String.fromCharCode(32 + chunk.length);
    for (let i = 0; i < chunk.length; i += 3) {
      const [a, b = 0, c = 0] = [chunk[i], chunk[i + 1], chunk[i + 2]];
      line += char(a >> 2) + char(((a & 3) << 4) | (b >> 4)) + char(((b & 15) << 2) | (c >> 6)) + char(c & 63);
    }
    lines.push(line);
  }
  return lines;
}

const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);

describe("splitUuencoded", () => {
  it("takes a block out of the text and gives its bytes", () => {
    const { text: left, files } = splitUuencoded(`Here:\n${CAT}\nBye`);
    expect(left).toBe("Here:\nBye");
    expect(files.map((file) => [file.fileName, text(file.bytes)])).toEqual([["cat.txt", "Cat\n"]]);
  });

  it("reads every byte value, over several lines, and lines whose trailing spaces were dropped", () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    const lines = uuencode(all).map((line) => line.replace(/`+$/, ""));
    const { files } = splitUuencoded(["begin 600 bytes.bin", ...lines, "`", "end"].join("\r\n"));
    expect(Array.from(files[0].bytes)).toEqual(Array.from(all));
  });

  it("keeps two blocks apart and names each by its base name", () => {
    const { files } = splitUuencoded(`${CAT.replace("cat.txt", "C:\\docs\\a.txt")}\n\n${CAT.replace("cat.txt", "../../b.txt")}`);
    expect(files.map((file) => file.fileName)).toEqual(["a.txt", "b.txt"]);
  });

  it.each([
    ["no end line", "begin 644 cat.txt\n$0V%T\"@``\n`\nmore text"],
    ["a line that is not uuencode", "begin 644 cat.txt\nthis is prose, not data\nend"],
    ["no mode", "begin cat.txt\n$0V%T\"@``\nend"],
    ["no name", "begin 644 \n$0V%T\"@``\nend"],
  ])("leaves the text as it is with %s", (_, written) => {
    expect(splitUuencoded(written)).toEqual({ text: written, files: [] });
  });
});
