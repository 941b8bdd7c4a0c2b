import { describe, expect, it } from "vitest";
import { attachmentBadge, formatFileSize } from "./attachmentLabels";
import { imageDataUrl, replaceContentIds } from "./inlineImages";

describe("attachment labels", () => {
  it.each([
    ["application/pdf", "a.pdf", "PDF"],
    ["image/png", "logo.png", "IMG"],
    ["text/calendar", "invite.ics", "CAL"],
    ["application/zip", "x.zip", "ZIP"],
    ["application/vnd.openxmlformats-officedocument.wordprocessingml.document", "a.docx", "DOC"],
    ["application/octet-stream", "firmware.bin", "BIN"],
    ["application/octet-stream", "no-extension", "FILE"],
  ])("%s (%s) gets %s", (type, name, badge) => {
    expect(attachmentBadge(type, name)).toBe(badge);
  });

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "1.5 KB"],
    [12 * 1024 + 100, "12 KB"],
    [3.4 * 1024 * 1024, "3.4 MB"],
    [25 * 1024 * 1024, "25 MB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });
});

describe("inline images", () => {
  it("makes data URLs only of images, in standard padded base64", () => {
    expect(imageDataUrl("image/PNG", "iVBORw0KGgo-_w")).toBe("data:image/png;base64,iVBORw0KGgo+/w==");
    expect(imageDataUrl("text/html", "PGI+")).toBeUndefined();
    expect(imageDataUrl('image/svg+xml"><script>', "AA")).toBeUndefined();
  });

  it("replaces known cid: URLs in attributes and styles and leaves the rest", () => {
    const urls = new Map([["logo@x", "data:image/png;base64,AA=="], ["a b@x", "data:image/gif;base64,BB=="]]);
    const html = `<img src="cid:logo@x"><div style="background:url(cid:a%20b@x)"></div><img src='cid:unknown@x'>`;
    expect(replaceContentIds(html, urls)).toBe(
      `<img src="data:image/png;base64,AA=="><div style="background:url(data:image/gif;base64,BB==)"></div><img src='cid:unknown@x'>`,
    );
  });
});
