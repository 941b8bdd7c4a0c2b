// JSON answers whose large base64url members are encoded while they are sent,
// as Google's front ends stream a large message: the members before a body's
// data reach the client at once, and the bytes follow. The text on the wire is
// exactly what JSON.stringify would give, since base64url needs no escapes.

import { randomUUID } from "node:crypto";
import type http from "node:http";

/** Bytes that an answer carries as a base64url string. */
export class Base64UrlText {
  constructor(readonly bytes: Buffer) {}

  toJSON(): string {
    return this.bytes.toString("base64url");
  }
}

/** Bytes below this are encoded in place; above it they are streamed. */
const STREAM_FROM = 64 * 1024;
/** Bytes encoded per write: a multiple of 3, so the pieces join into the whole encoding. */
const SLICE = 3 * 128 * 1024;

/** An answer's text as pieces: JSON text, and bytes to send as base64url. */
export type JsonPieces = Array<string | Buffer>;

function withPlaceholders(value: unknown, large: Buffer[], nonce: string): unknown {
  if (value instanceof Base64UrlText) {
    if (value.bytes.length < STREAM_FROM) return value.toJSON();
    large.push(value.bytes);
    return `${nonce}${large.length - 1}`;
  }
  if (Array.isArray(value)) return value.map((item) => withPlaceholders(item, large, nonce));
  if (value !== null && typeof value === "object" && Object.getPrototypeOf(value) === Object.prototype) {
    return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, withPlaceholders(item, large, nonce)]));
  }
  return value;
}

/** The pretty-printed JSON of `value`, with its large base64url members left as bytes. */
export function jsonPieces(value: unknown): JsonPieces {
  const large: Buffer[] = [];
  const nonce = `\u0001${randomUUID()}:`;
  const text = JSON.stringify(withPlaceholders(value, large, nonce), null, 2) + "\n";
  if (large.length === 0) return [text];
  const pieces: JsonPieces = [];
  const marker = new RegExp(`"${JSON.stringify(nonce).slice(1, -1).replace(/[\\^$.*+?()[\]{}|]/g, "\\$&")}(\\d+)"`, "g");
  let at = 0;
  for (const match of text.matchAll(marker)) {
    pieces.push(text.slice(at, match.index! + 1), large[Number(match[1])]);
    at = match.index! + match[0].length - 1;
  }
  pieces.push(text.slice(at));
  return pieces;
}

export function base64UrlLength(bytes: number): number {
  const rest = bytes % 3;
  return Math.floor(bytes / 3) * 4 + (rest === 0 ? 0 : rest + 1);
}

export function piecesLength(pieces: JsonPieces): number {
  return pieces.reduce((sum, piece) => sum + (typeof piece === "string" ? Buffer.byteLength(piece) : base64UrlLength(piece.length)), 0);
}

export function piecesText(pieces: JsonPieces): string {
  return pieces.map((piece) => (typeof piece === "string" ? piece : piece.toString("base64url"))).join("");
}

/** Writes the pieces, encoding bytes a slice at a time as the socket takes them; a failed socket is let go. */
export async function writePieces(res: http.ServerResponse, pieces: JsonPieces): Promise<void> {
  const write = async (chunk: string) => {
    if (res.write(chunk) || res.destroyed) return;
    await new Promise<void>((resolve) => {
      const go = () => {
        res.off("drain", go);
        res.off("close", go);
        resolve();
      };
      res.on("drain", go);
      res.on("close", go);
    });
  };
  try {
    for (const piece of pieces) {
      if (typeof piece === "string") await write(piece);
      else for (let at = 0; at < piece.length && !res.destroyed; at += SLICE) await write(piece.subarray(at, at + SLICE).toString("base64url"));
      if (res.destroyed) return;
    }
    res.end();
  } catch {
    res.destroy();
  }
}
