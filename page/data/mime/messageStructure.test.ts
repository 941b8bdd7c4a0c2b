// Part trees the service hands over for broken or hostile mail, read the way
// the reader and a forward read them.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { gmailResource } from "../../testing/gmailResource";
import { forwardedText } from "../quoting";
import type { GmailMessagePart } from "../gmail";
import { base64ToBytes, bytesToBase64Url } from "./base64";
import { messageContent, messageFiles } from "./messageStructure";

const data = (text: string) => bytesToBase64Url(new TextEncoder().encode(text));
const textPart = (text: string): GmailMessagePart => ({ mimeType: "text/plain", headers: [], body: { size: text.length, data: data(text) } });

/** `levels` parts of `mimeType` inside each other, the innermost holding `inner`. */
function nested(levels: number, wrap: (inner: GmailMessagePart) => GmailMessagePart, inner: GmailMessagePart): GmailMessagePart {
  let part = inner;
  for (let i = 0; i < levels; i++) part = wrap(part);
  return part;
}

const mixed = (...parts: GmailMessagePart[]): GmailMessagePart => ({ mimeType: "multipart/mixed", headers: [], body: { size: 0 }, parts });
const attachedMessage = (top: GmailMessagePart): GmailMessagePart => ({ mimeType: "message/rfc822", headers: [], body: { size: 1 }, parts: [top] });

describe("deeply nested part trees", () => {
  it.each([
    ["multiparts", (inner: GmailMessagePart) => mixed(inner)],
    ["attached messages", (inner: GmailMessagePart) => mixed(attachedMessage(inner))],
  ])("20,000 nested %s: the top's own body still shows, the depths below the cut are left out", (_, wrap) => {
    const payload = mixed(textPart("top text"), nested(20_000, wrap, textPart("deep text")));
    const content = messageContent(payload);
    expect(content.body.content).toBe("top text");
    expect(JSON.stringify(content)).not.toContain(data("deep text"));
    expect(messageFiles(payload)).toEqual([]);
  });

  it("a forward of 20,000 messages attached inside each other stops where the reader does", () => {
    const top = nested(20_000, (inner) => mixed(textPart("level"), attachedMessage(inner)), textPart("deep"));
    const text = forwardedText({ id: "m", threadId: "t", internalDate: "0", payload: top });
    expect(text.match(/Forwarded message/g)!.length).toBeGreaterThan(50);
    expect(text).not.toContain("deep");
  });

  it("50 nested multiparts, as mailers that wrap each forward write them, still read to the bottom", () => {
    expect(messageContent(nested(50, (inner) => mixed(inner), textPart("deep text"))).body.content).toBe("deep text");
  });
});

describe("a multipart without its parts", () => {
  it("shows its text when the service could not split it (no boundary)", () => {
    const payload: GmailMessagePart = { mimeType: "multipart/mixed", headers: [], body: { size: 9, data: data("all text\n") } };
    expect(messageContent(payload).body).toEqual({ content: "all text\n", isHtml: false });
  });

  it("offers its bytes as a text file when they are held by reference", () => {
    const payload: GmailMessagePart = { partId: "", mimeType: "multipart/alternative", headers: [], body: { size: 900, attachmentId: "big" } };
    const [file] = messageContent(payload).attachments;
    expect([file.fileName, file.mimeType, file.attachmentId]).toEqual(["message.txt", "text/plain", "big"]);
  });

  it("an empty multipart is no body and no file", () => {
    const content = messageContent({ mimeType: "multipart/mixed", headers: [], body: { size: 0 } });
    expect([content.body.content, content.attachments]).toEqual(["", []]);
  });
});

describe("files without a name", () => {
  it("are named by their type, so that the desktop opens them with the right application", () => {
    const file = (mimeType: string, disposition = "attachment"): GmailMessagePart => ({
      mimeType,
      headers: [{ name: "Content-Disposition", value: disposition }],
      body: { size: 3, attachmentId: mimeType },
    });
    const payload = mixed(textPart("Files."), file("application/pdf"), file("image/png", "inline"), file("text/plain"), file("application/x-thing"));
    expect(messageContent(payload).attachments.map((info) => info.fileName)).toEqual(["attachment.pdf", "attachment.png", "attachment.txt", "attachment"]);
  });
});

describe("encrypted mail", () => {
  const p7m = (headers: [string, string][] = []): GmailMessagePart => ({
    partId: "1",
    mimeType: "application/pkcs7-mime",
    filename: "smime.p7m",
    headers: [{ name: "Content-Type", value: "application/pkcs7-mime; smime-type=enveloped-data; name=smime.p7m" }, ...headers.map(([name, value]) => ({ name, value }))],
    body: { size: 900, attachmentId: "p7m" },
  });

  it("a .p7m file sent along with a message is only a file", () => {
    const content = messageContent(mixed(textPart("The encrypted file you asked for."), p7m()));
    expect([content.notice, content.body.content, content.attachments.map((file) => file.fileName)]).toEqual([undefined, "The encrypted file you asked for.", ["smime.p7m"]]);
  });

  it("an attached message that is encrypted says so inside its own block", () => {
    const content = messageContent(mixed(textPart("Forwarding it."), attachedMessage(p7m())));
    expect(content.notice).toBeUndefined();
    expect(content.forwarded[0].content.notice).toMatch(/^This message is encrypted with S\/MIME\./);
  });
});

describe("files uuencoded into the text", () => {
  const { message } = gmailResource(readFileSync(join(__dirname, "fixtures", "uuencoded-plain.eml")));
  const hello = "Hello from 1994!\nSecond line of the file.\n";

  it("are offered with their bytes", () => {
    const [file] = messageContent(message.payload).attachments;
    expect([file.fileName, file.mimeType, file.size]).toEqual(["hello.txt", "text/plain", hello.length]);
    expect(new TextDecoder().decode(base64ToBytes(file.data!))).toBe(hello);
  });

  it("go with a forward, whose text leaves them out", () => {
    expect(messageFiles(message.payload).map((file) => file.fileName)).toEqual(["hello.txt"]);
    expect(forwardedText(message)).not.toContain("begin 644 notes");
  });
});
