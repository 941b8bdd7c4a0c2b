// Google's batch endpoint: a multipart/mixed request of embedded HTTP requests, answered by a
// multipart/mixed response of embedded HTTP responses, one per part, in order.

import { randomBytes } from "node:crypto";
import { STATUS_CODES } from "node:http";
import { type ApiRequest, type ApiResponse, googleError } from "./gmail";
import { parseContentType } from "./mime";

export const BATCH_LIMIT = 100;

export interface BatchPart {
  contentId?: string;
  request: ApiRequest;
}

// Reads the parts of a batch body; null when the body is not a multipart batch at all.
export function parseBatch(contentType: string | undefined, body: Buffer): BatchPart[] | null {
  const { type, params } = parseContentType(contentType);
  const boundary = params["boundary"];
  if (!type.startsWith("multipart/") || !boundary) return null;
  const text = body.toString("utf8");
  const pieces = text.split(`--${boundary}`);
  const parts: BatchPart[] = [];
  // The first piece is the preamble; the one after the closing delimiter starts with "--".
  for (const piece of pieces.slice(1)) {
    if (piece.startsWith("--")) break;
    const part = parsePart(piece.replace(/^\r?\n/, ""));
    if (part) parts.push(part);
  }
  return parts;
}

function splitBlock(text: string): [string, string] | null {
  const m = /\r?\n\r?\n/.exec(text);
  return m ? [text.slice(0, m.index), text.slice(m.index + m[0].length)] : null;
}

function headerMap(block: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const line of block.split(/\r?\n/)) {
    const colon = line.indexOf(":");
    if (colon > 0) out[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
  }
  return out;
}

function parsePart(piece: string): BatchPart | null {
  const outer = splitBlock(piece);
  if (!outer) return null;
  const mimeHeaders = headerMap(outer[0]);
  const inner = outer[1];
  const lineEnd = inner.search(/\r?\n/);
  const requestLine = (lineEnd < 0 ? inner : inner.slice(0, lineEnd)).trim();
  const afterLine = lineEnd < 0 ? "" : inner.slice(lineEnd).replace(/^\r?\n/, "");
  const [method, target] = requestLine.split(/\s+/);
  if (!method || !target) return null;
  let headersText = afterLine;
  let bodyText = "";
  const block = /(^|\r?\n)\r?\n/.exec(afterLine);
  if (block) {
    headersText = afterLine.slice(0, block.index);
    bodyText = afterLine.slice(block.index + block[0].length);
  }
  const url = new URL(target, "http://batch.invalid");
  const contentId = mimeHeaders["content-id"]?.replace(/^<|>$/g, "");
  return {
    ...(contentId ? { contentId } : {}),
    request: {
      method: method.toUpperCase(),
      path: url.pathname,
      query: url.search.replace(/^\?/, ""),
      headers: headerMap(headersText),
      body: Buffer.from(bodyText.replace(/\r?\n$/, ""), "utf8"),
    },
  };
}

export function tooManyParts(): ApiResponse {
  return googleError(400, `Too many requests in batch. A batch can contain at most ${BATCH_LIMIT} requests.`);
}

export function unreadableBatch(body: Buffer): ApiResponse {
  return googleError(400, `Failed to parse batch request, error: 0 items. Received batch body: (${body.length}) bytes, redacted: false`);
}

export function renderBatch(answers: Array<{ contentId?: string; response: ApiResponse }>): ApiResponse {
  const boundary = "batch_" + randomBytes(12).toString("base64url");
  const chunks: string[] = [];
  for (const { contentId, response } of answers) {
    const body = typeof response.body === "string" ? response.body : response.body.toString("utf8");
    const headerLines = Object.entries(response.headers)
      .filter(([k]) => k.toLowerCase() !== "content-length")
      .map(([k, v]) => `${k}: ${v}`);
    headerLines.push("Vary: Origin", "Vary: X-Origin", "Vary: Referer");
    chunks.push(
      `--${boundary}\r\n` +
        "Content-Type: application/http\r\n" +
        (contentId ? `Content-ID: <response-${contentId}>\r\n` : "") +
        "\r\n" +
        `HTTP/1.1 ${response.status} ${STATUS_CODES[response.status] ?? ""}\r\n` +
        headerLines.join("\r\n") +
        "\r\n\r\n" +
        body +
        "\r\n",
    );
  }
  return {
    status: 200,
    headers: { "Content-Type": `multipart/mixed; boundary=${boundary}` },
    body: chunks.join("") + `--${boundary}--\r\n`,
  };
}
