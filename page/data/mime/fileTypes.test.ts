import { describe, expect, it } from "vitest";
import { typeOfFileName, unnamedFileName } from "./fileTypes";

describe("file types", () => {
  it.each([
    ["scan.PDF", "application/pdf"],
    ["photo.jpeg", "image/jpeg"],
    ["page.htm", "text/html"],
    ["archive.tar.gz", "application/gzip"],
    ["backup.xyz", "application/octet-stream"],
    ["README", "application/octet-stream"],
  ])("%s is %s", (name, type) => {
    expect(typeOfFileName(name)).toBe(type);
  });

  it.each([
    ["application/pdf", "attachment.pdf"],
    ["IMAGE/JPEG", "attachment.jpg"],
    ["text/html", "attachment.html"],
    ["text/plain", "attachment.txt"],
    ["application/x-unknown", "attachment"],
  ])("a %s without a name is called %s", (type, name) => {
    expect(unnamedFileName(type)).toBe(name);
  });
});
