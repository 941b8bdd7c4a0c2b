import { describe, expect, it } from "vitest";
import { addFiles, attachedFileName, fileMediaType, limitErrors, MAX_ATTACHMENT_BYTES, removeAttachment, tooLargeText, type FileToAdd, type FormAttachment } from "./composeFiles";
import { resolveAttachment } from "./forward";
import { buildMimeMessage } from "./mime/outgoingMessage";
import { parseWithPython } from "../testing/pythonEmail";

const MB = 1024 * 1024;

function file(name: string, size: number, type = "", read?: () => Promise<ArrayBuffer>): FileToAdd {
  return { name, size, type, read: read ?? (async () => new Uint8Array(size).fill(7).buffer) };
}
const gone = () => Promise.reject(new DOMException("A requested file or directory could not be found", "NotFoundError"));
const forwarded: FormAttachment = { messageId: "m1", fileName: "plan.pdf", mimeType: "application/pdf", size: 20 * MB, attachmentId: "a1" };
const names = (attachments: readonly FormAttachment[]) => attachments.map((attachment) => attachment.fileName);

describe("adding files to a form", () => {
  it.each<[string, FormAttachment[], FileToAdd[], string[], string[]]>([
    ["two small files, in order", [], [file("a.txt", 3), file("b.png", 5)], ["a.txt", "b.png"], []],
    ["a file up to the limit exactly", [], [file("big.bin", MAX_ATTACHMENT_BYTES)], ["big.bin"], []],
    [
      "a file past the limit, beside a forward's",
      [forwarded],
      [file("report.pdf", 11 * MB)],
      ["plan.pdf"],
      ["report.pdf is too large: the message would be 31 MB, Gmail takes up to 25 MB"],
    ],
    [
      "the files that fit, and each one that does not named",
      [],
      [file("a.bin", 20 * MB), file("b.bin", 6 * MB), file("c.txt", 1 * MB)],
      ["a.bin", "c.txt"],
      ["b.bin is too large: the message would be 26 MB, Gmail takes up to 25 MB"],
    ],
    [
      "an unreadable file (gone, or no permission) among readable ones",
      [],
      [file("a.txt", 1), file("gone.txt", 4, "", gone), file("c.txt", 1)],
      ["a.txt", "c.txt"],
      ["Couldn't attach gone.txt: the file could not be read (gone, or no permission)"],
    ],
    [
      "a file that grew past the limit after it was chosen",
      [],
      [file("log.txt", 1, "text/plain", async () => new ArrayBuffer(MAX_ATTACHMENT_BYTES + 1))],
      [],
      ["log.txt is too large: the message would be more than 25 MB, Gmail takes up to 25 MB"],
    ],
  ])("%s", async (_case, existing, files, added, errors) => {
    const result = await addFiles(existing, files);
    expect(names(result.attachments)).toEqual(added);
    expect(result.errors).toEqual(errors);
    // Nothing already in the form is lost.
    expect(result.attachments.slice(0, existing.length)).toEqual(existing);
  });

  it("never reads a file too large to add", async () => {
    let reads = 0;
    await addFiles([], [file("huge.iso", 4000 * MB, "", async () => (reads++, new ArrayBuffer(0)))]);
    expect(reads).toBe(0);
  });

  it("keeps the bytes read when the file was added, and its size from them", async () => {
    const { attachments } = await addFiles([], [file("notes.txt", 99, "text/plain", async () => new TextEncoder().encode("hello").buffer)]);
    expect(attachments).toEqual([{ fileName: "notes.txt", mimeType: "text/plain", size: 5, bytes: new TextEncoder().encode("hello") }]);
  });

  it("removes the file at an index, a forward's as an added one", async () => {
    const { attachments } = await addFiles([forwarded], [file("a.txt", 1), file("b.txt", 1)]);
    expect(names(removeAttachment(attachments, 0))).toEqual(["a.txt", "b.txt"]);
    expect(names(removeAttachment(attachments, 1))).toEqual(["plan.pdf", "b.txt"]);
    expect(names(removeAttachment(attachments, 5))).toEqual(["plan.pdf", "a.txt", "b.txt"]);
  });
});

describe("the size a refusal names", () => {
  it.each([
    ["a whole figure", 31 * MB, "31 MB"],
    ["a few bytes over a whole figure, not rounded up", 26 * MB + 7, "26 MB"],
    ["tenths cut off, not rounded up", 25.69 * MB, "25.6 MB"],
    ["a byte over the limit", MAX_ATTACHMENT_BYTES + 1, "more than 25 MB"],
    ["just under a tenth over the limit", MAX_ATTACHMENT_BYTES + 0.09 * MB, "more than 25 MB"],
  ])("%s", (_case, total, figure) => {
    expect(tooLargeText("a.bin", total)).toBe(`a.bin is too large: the message would be ${figure}, Gmail takes up to 25 MB`);
  });
});

describe("files a forward or a draft brought past the limit", () => {
  const brought = (fileName: string, size: number): FormAttachment => ({ messageId: "m1", fileName, mimeType: "application/pdf", size, attachmentId: fileName });
  it.each<[string, FormAttachment[], string[]]>([
    ["none within the limit", [brought("a.pdf", 20 * MB), brought("b.pdf", 5 * MB)], []],
    ["the one that does not fit beside those before it", [brought("a.pdf", 20 * MB), brought("b.pdf", 10 * MB), brought("c.pdf", 1 * MB)], ["b.pdf is too large: the message would be 30 MB, Gmail takes up to 25 MB"]],
    [
      "each of several",
      [brought("a.pdf", 30 * MB), brought("b.pdf", 26 * MB), brought("c.pdf", 1 * MB)],
      ["a.pdf is too large: the message would be 30 MB, Gmail takes up to 25 MB", "b.pdf is too large: the message would be 26 MB, Gmail takes up to 25 MB"],
    ],
  ])("%s", (_case, attachments, errors) => {
    expect(limitErrors(attachments)).toEqual(errors);
  });
});

describe("a file's media type and name", () => {
  it.each([
    ["report.pdf", "application/pdf", "application/pdf"],
    ["photo.JPG", "", "image/jpeg"],
    ["table.xlsx", "", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"],
    ["notes", "", "application/octet-stream"],
    ["archive.weird", "", "application/octet-stream"],
    ["data.csv", "Text/CSV", "text/csv"],
    ["odd.bin", "not a type", "application/octet-stream"],
  ])("%s given %j is %s", (name, given, type) => {
    expect(fileMediaType(name, given)).toBe(type);
  });

  it.each([
    ["", "image/png", "Pasted image.png"],
    ["", "image/jpeg", "Pasted image.jpg"],
    ["", "", "attachment"],
    ["image.png", "image/png", "image.png"],
    ["two\nlines.txt", "", "two lines.txt"],
    // A right-to-left override would show "invoice\u202Efdp.exe" as "invoiceexe.pdf".
    ["invoice\u202Efdp.exe", "", "invoicefdp.exe"],
    ["\u2067report\u2069\u200f.pdf", "", "report.pdf"],
    ["\u200e", "image/png", "Pasted image.png"],
  ])("name %j of type %j is %j", (name, type, expected) => {
    expect(attachedFileName(name, type)).toBe(expected);
  });
});

describe("added files in the message, read back by Python's email package", () => {
  it("sends each with its name (encoded when beyond ASCII), its type and its exact bytes in base64 lines", async () => {
    const bytes = Uint8Array.from({ length: 3000 }, (_, i) => (i * 37) % 256);
    const { attachments } = await addFiles(
      [],
      [
        file("Bericht März 2026 — endgültige Fassung mit allen Anhängen.pdf", bytes.length, "", async () => bytes.slice().buffer),
        file("", 4, "image/png", async () => Uint8Array.of(0x89, 0x50, 0x4e, 0x47).buffer),
        file("empty.txt", 0, "text/plain", async () => new ArrayBuffer(0)),
      ],
    );
    const resolved = await Promise.all(attachments.map((attachment) => resolveAttachment(attachment, () => Promise.reject(new Error("nothing to fetch")))));
    const text = buildMimeMessage({ to: "ann@example.com", subject: "Files", text: "See the files.", attachments: resolved });
    const body = text.slice(text.indexOf("\r\n\r\n"));
    for (const line of body.split("\r\n")) expect(line.length).toBeLessThanOrEqual(78);
    const parsed = parseWithPython(text);
    expect(parsed.defects).toEqual([]);
    expect(parsed.parts.map((part) => [part.type, part.filename, part.hex])).toEqual([
      ["text/plain", null, undefined],
      ["application/pdf", "Bericht März 2026 — endgültige Fassung mit allen Anhängen.pdf", Buffer.from(bytes).toString("hex")],
      ["image/png", "Pasted image.png", "89504e47"],
      ["text/plain", "empty.txt", ""],
    ]);
  });
});
