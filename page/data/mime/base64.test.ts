import { describe, expect, it } from "vitest";
import { base64UrlInto, bytesToBase64Url } from "./base64";

// An engine's setFromBase64, as the one the page runs on has it: writes what fits, says how much it read.
function bufferWithNativeCoder(size: number): Uint8Array {
  const buffer = new Uint8Array(size);
  Object.defineProperty(buffer, "setFromBase64", {
    value(text: string, options: { alphabet?: string }) {
      if (options.alphabet !== "base64url" || !/^[A-Za-z0-9_-]*$/.test(text)) throw new SyntaxError("bad base64url");
      const bytes = Buffer.from(text, "base64url");
      const written = Math.min(bytes.length, size);
      buffer.set(bytes.subarray(0, written));
      return { read: written === bytes.length ? text.length : Math.floor((written / 3) * 4), written };
    },
  });
  return buffer;
}

describe("base64UrlInto", () => {
  const bytes = new TextEncoder().encode("Grüße aus dem Hafen ✓ ".repeat(10));
  const text = bytesToBase64Url(bytes);

  it.each([
    ["through the engine's coder into the buffer", () => bufferWithNativeCoder(1024)],
    ["in a new array when the buffer is too small", () => bufferWithNativeCoder(16)],
    ["in a new array without the engine's coder", () => new Uint8Array(1024)],
  ])("gives the bytes %s", (_, buffer) => {
    expect(Array.from(base64UrlInto(text, buffer()))).toEqual(Array.from(bytes));
  });

  it("writes into the buffer given when it can", () => {
    const buffer = bufferWithNativeCoder(1024);
    expect(base64UrlInto(text, buffer).buffer).toBe(buffer.buffer);
  });

  it("throws on text that is not base64url", () => {
    expect(() => base64UrlInto("QUJD+/", bufferWithNativeCoder(1024))).toThrow();
  });
});
