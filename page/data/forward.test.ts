import type { GmailMessage } from "./gmail";
import { forwardFields, resolveAttachment } from "./forward";
import { encodeBase64Url } from "./messages";
import { NetworkError } from "./mailClient";

const original: GmailMessage = {
  id: "m9",
  internalDate: "1700000000000",
  payload: {
    mimeType: "multipart/mixed",
    headers: [
      { name: "From", value: "Ann <ann@x>" },
      { name: "To", value: "me@x" },
      { name: "Subject", value: "Report" },
    ],
    parts: [
      { partId: "0", mimeType: "text/plain", body: { data: encodeBase64Url("See attached.") } },
      { partId: "1", mimeType: "application/pdf", filename: "report.pdf", body: { attachmentId: "att-1", size: 5 } },
      { partId: "2", mimeType: "image/png", filename: "dot.png", body: { data: "iVBORw", size: 4 } },
    ],
  },
};

describe("forwardFields", () => {
  it("starts with an empty To, a Fwd: subject, the text under an empty line and the attachments", () => {
    const fields = forwardFields(original);
    expect([fields.to, fields.cc, fields.bcc, fields.subject]).toEqual(["", "", "", "Fwd: Report"]);
    expect(fields.body.startsWith("\n\n---------- Forwarded message ---------\nFrom: Ann <ann@x>\n")).toBe(true);
    expect(fields.body.endsWith("\n\nSee attached.")).toBe(true);
    expect(fields.attachments).toEqual([
      { messageId: "m9", fileName: "report.pdf", mimeType: "application/pdf", size: 5, attachmentId: "att-1" },
      { messageId: "m9", fileName: "dot.png", mimeType: "image/png", size: 4, data: "iVBORw" },
    ]);
  });

  it("carries a text file shown inline in the reader (a patch, a log) as well as the other files, in the message's order", () => {
    const patch = {
      partId: "1",
      mimeType: "text/x-diff",
      filename: "fix.diff",
      headers: [{ name: "Content-Disposition", value: 'inline; filename="fix.diff"' }],
      body: { data: encodeBase64Url("--- a\n+++ b\n"), size: 12 },
    };
    const log = {
      partId: "3",
      mimeType: "text/plain",
      filename: "build.log",
      headers: [{ name: "Content-Disposition", value: 'inline; filename="build.log"' }],
      body: { attachmentId: "att-log", size: 9000 },
    };
    const parts = original.payload!.parts!;
    const withText = { ...original, payload: { ...original.payload!, parts: [parts[0]!, patch, parts[1]!, log] } };
    expect(forwardFields(withText).attachments).toEqual([
      { messageId: "m9", fileName: "fix.diff", mimeType: "text/x-diff", size: 12, data: encodeBase64Url("--- a\n+++ b\n") },
      { messageId: "m9", fileName: "report.pdf", mimeType: "application/pdf", size: 5, attachmentId: "att-1" },
      { messageId: "m9", fileName: "build.log", mimeType: "text/plain", size: 9000, attachmentId: "att-log" },
    ]);
  });

  it("has no attachments member for a message without any", () => {
    const plain = { ...original, payload: { ...original.payload!, parts: [original.payload!.parts![0]!] } };
    expect(forwardFields(plain).attachments).toBeUndefined();
  });
});

describe("resolveAttachment", () => {
  const attachments = forwardFields(original).attachments!;
  it("fetches the bytes held by id and decodes the inline ones", async () => {
    const asked: string[] = [];
    const fetch = async (messageId: string, attachmentId: string) => {
      asked.push(`${messageId}/${attachmentId}`);
      return encodeBase64Url("%PDF-");
    };
    const files = await Promise.all(attachments.map((attachment) => resolveAttachment(attachment, fetch)));
    expect(asked).toEqual(["m9/att-1"]);
    expect(files.map((file) => [file.fileName, file.mimeType, [...file.data]])).toEqual([
      ["report.pdf", "application/pdf", [0x25, 0x50, 0x44, 0x46, 0x2d]],
      ["dot.png", "image/png", [0x89, 0x50, 0x4e, 0x47]],
    ]);
  });

  it("passes a failure for want of an answer on as it is, so the draft's save is tried again", async () => {
    const offline = new NetworkError("Load failed");
    await expect(resolveAttachment(attachments[0]!, () => Promise.reject(offline))).rejects.toBe(offline);
  });

  it("fails when one cannot be fetched, so nothing is sent without it, naming the file", async () => {
    await expect(resolveAttachment(attachments[0]!, () => Promise.reject(new Error("Gmail API error: 404 Not Found")))).rejects.toThrow(
      "Couldn't attach report.pdf: Gmail API error: 404 Not Found",
    );
  });
});
