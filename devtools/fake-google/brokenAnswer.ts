// Answers broken on their way, for the body fault kinds: the service did the
// work, and the client gets only part of what it said.

import type http from "node:http";
import type { Socket } from "node:net";
import type { ApiResponse } from "./gmail";
import { piecesText } from "./jsonAnswer";

function bodyBytes(answer: ApiResponse): Buffer {
  if (answer.pieces) return Buffer.from(piecesText(answer.pieces), "utf8");
  return typeof answer.body === "string" ? Buffer.from(answer.body, "utf8") : answer.body;
}

/**
 * "cut": the headers promise the whole body, half of it comes, then the
 * connection is reset. "stall": the same half, then nothing; the connection
 * stays open until the client closes it. "truncate": half of the body as a
 * complete answer (its Content-Length says so).
 */
export function sendBroken(res: http.ServerResponse, socket: Socket, kind: string, answer: ApiResponse, cors: Record<string, string>): void {
  const whole = bodyBytes(answer);
  const half = whole.subarray(0, Math.max(1, Math.floor(whole.length / 2)));
  const length = kind === "truncate" ? half.length : whole.length;
  res.writeHead(answer.status, { ...answer.headers, ...cors, "Content-Length": String(length) });
  if (kind === "truncate") {
    res.end(half);
    return;
  }
  res.write(half, () => {
    if (kind === "cut") socket.resetAndDestroy();
  });
}
