import { describe, expect, it } from "vitest";
import { isolatedBidi, withoutDirectionControls } from "./bidiText";
import { getSubject, parseSender } from "./messages";
import { messageContent } from "./mime/messageStructure";
import { attributionLine } from "./quoting";
import { toThreadSummary } from "./threadRows";

const RLO = "\u202e";
const LRE = "\u202a";
const PDF = "\u202c";
const RLI = "\u2067";
const PDI = "\u2069";

/**
 * How many embeddings, overrides and isolates the text leaves open at its end,
 * by the Unicode bidi algorithm's rules for matching them (X1-X8): what is
 * open still reorders whatever follows on the line.
 */
function leftOpen(text: string): number {
  const stack: ("embedding" | "isolate")[] = [];
  for (const c of text) {
    const code = c.codePointAt(0)!;
    if (code >= 0x202a && code <= 0x202e && code !== 0x202c) stack.push("embedding");
    else if (code === 0x202c && stack[stack.length - 1] === "embedding") stack.pop();
    else if (code >= 0x2066 && code <= 0x2068) stack.push("isolate");
    else if (code === 0x2069 && stack.includes("isolate")) {
      while (stack.pop() !== "isolate");
    }
  }
  return stack.length;
}

describe("isolatedBidi", () => {
  it.each([
    ["plain text", "Weekly report"],
    ["right-to-left letters without controls", "מבצע שבועי"],
    ["Arabic with digits", "تقرير 2024"],
  ])("keeps %s as it is", (_name, text) => {
    expect(isolatedBidi(text)).toBe(text);
  });

  it.each([
    ["an override left open", `${RLO}moc.knab@ecivres`],
    ["an embedding closed and one left open", `${LRE}a${PDF} ${RLO}b`],
    ["a stray pop of an isolate before an override", `x${PDI}${RLO}evil`],
    ["an isolate left open", `${RLI}hidden`],
    ["an isolate closed twice, then an override", `${RLI}a${PDI}${PDI}${RLO}b`],
  ])("closes %s within the text", (_name, text) => {
    expect(leftOpen(text)).toBeGreaterThan(0);
    const isolated = isolatedBidi(text);
    expect(leftOpen(isolated)).toBe(0);
    expect(isolated.replace(/[\u2066-\u2069]/g, "")).toBe(text.replace(/[\u2066-\u2069]/g, ""));
  });
});

describe("mail text with bidi controls cannot reorder what stands beside it", () => {
  const hostile = {
    id: "m1",
    threadId: "t1",
    internalDate: "1700000000000",
    labelIds: ["INBOX"],
    payload: {
      headers: [
        { name: "From", value: `=?UTF-8?B?${Buffer.from(`${RLO}moc.knab@ecivres`).toString("base64")}?= <mallory@example.net>` },
        { name: "Subject", value: `${RLO}Invoice overdue` },
      ],
    },
  };

  it("the sender's name, so the address shown beside it reads as it is", () => {
    const sender = parseSender(hostile);
    expect(sender.email).toBe("mallory@example.net");
    expect(leftOpen(sender.name)).toBe(0);
  });

  it("the subject, the snippet after it, and the row's other texts", () => {
    const row = toThreadSummary({ id: "t1", messages: [hostile] }, `${RLO}pay now`)!;
    expect([row.subject, row.snippet, row.sender.name].map(leftOpen)).toEqual([0, 0, 0]);
    expect(leftOpen(getSubject(hostile))).toBe(0);
  });

  it("the name in a reply's attribution line, so the address after it reads as it is", () => {
    const line = attributionLine(hostile);
    expect(line).toMatch(/\u2069 <mallory@example\.net> wrote:$/);
    expect(leftOpen(line)).toBe(0);
  });

  it("a forwarded message's sender and subject", () => {
    const attached = { mimeType: "message/rfc822", parts: [{ ...hostile.payload, mimeType: "text/plain", body: { data: "SGk" } }] };
    const [forwarded] = messageContent({ mimeType: "multipart/mixed", parts: [attached] }).forwarded;
    expect([forwarded.fromName, forwarded.subject].map(leftOpen)).toEqual([0, 0]);
  });
});

describe("withoutDirectionControls", () => {
  it.each([
    ["an override that shows .exe as .pdf", `invoice${RLO}fdp.exe`, "invoicefdp.exe"],
    ["marks and isolates", "a\u200fb\u200ec\u2066d\u2069\u061c.txt", "abcd.txt"],
    ["a right-to-left name", "דוח.pdf", "דוח.pdf"],
  ])("takes them out of %s", (_name, name, shown) => {
    expect(withoutDirectionControls(name)).toBe(shown);
  });

  it("in the names the reader shows and saves", () => {
    const file = { partId: "1", mimeType: "application/octet-stream", filename: `invoice${RLO}fdp.exe`, body: { attachmentId: "a1", size: 9 } };
    const { attachments } = messageContent({ mimeType: "multipart/mixed", parts: [{ partId: "0", mimeType: "text/plain", body: { data: "SGk" } }, file] });
    expect(attachments.map((attachment) => attachment.fileName)).toEqual(["invoicefdp.exe"]);
  });
});
