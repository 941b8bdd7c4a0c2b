// @vitest-environment node
import { describe, expect, it } from "vitest";
import { Base64UrlText, jsonPieces, piecesLength, piecesText } from "./jsonAnswer";

const bytesOf = (length: number) => Buffer.from(Array.from({ length }, (_, i) => (i * 37 + 11) % 256));

describe("jsonPieces", () => {
  it.each([0, 1, 2, 64 * 1024 - 1, 64 * 1024, 64 * 1024 + 1, 3 * 128 * 1024 + 2, 1_000_001])(
    "gives the same text as JSON.stringify for %i bytes of base64url, whose length it counts",
    (length) => {
      const bytes = bytesOf(length);
      const answer = { id: "1a", messages: [{ payload: { headers: [{ name: "Subject", value: "<Grüße> \"quoted\"" }], body: { size: length, data: new Base64UrlText(bytes) } } }], tail: "\u0001" };
      const plain = { ...answer, messages: [{ payload: { ...answer.messages[0]!.payload, body: { size: length, data: bytes.toString("base64url") } } }] };
      const pieces = jsonPieces(answer);
      const text = JSON.stringify(plain, null, 2) + "\n";
      expect(piecesText(pieces)).toBe(text);
      expect(piecesLength(pieces)).toBe(Buffer.byteLength(text));
      expect(pieces.some((piece) => Buffer.isBuffer(piece))).toBe(length >= 64 * 1024);
    },
  );

  it("keeps two large members apart and in order", () => {
    const first = bytesOf(70_000);
    const second = bytesOf(90_001).reverse();
    const pieces = jsonPieces({ a: new Base64UrlText(first), b: [new Base64UrlText(second)] });
    expect(JSON.parse(piecesText(pieces))).toEqual({ a: first.toString("base64url"), b: [second.toString("base64url")] });
  });
});
