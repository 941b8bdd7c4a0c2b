// The answer of Gmail's batch endpoint, read as MIME does (RFC 2046): the
// boundary from the Content-Type parameter, quoted or bare and among other
// parameters in any order; parts split at delimiter lines, whether lines end
// in CRLF or LF alone. Each part carries one HTTP response.

import type { GmailThread } from "./gmail";
import { headerParameters } from "./mime/headerParameters";

/** What one batch answer held: the threads by id, and the ids whose items failed for a passing reason. */
export interface BatchMetadata {
  threads: Map<string, GmailThread>;
  /** Ids whose items answered 429 or a 5xx; worth asking for once more. */
  retryable: string[];
}

interface HttpPart {
  mimeHeaders: string[];
  status: number;
  body: string;
}

/** The body parts between the first delimiter and the close delimiter (or the end). */
function bodyParts(text: string, boundary: string): string[][] {
  const delimiter = `--${boundary}`;
  const parts: string[][] = [];
  let current: string[] | undefined;
  for (const line of text.split(/\r?\n/)) {
    if (line.startsWith(delimiter)) {
      // Transport padding (spaces, tabs) may follow a delimiter.
      const rest = line.slice(delimiter.length).replace(/[ \t]+$/, "");
      if (rest === "" || rest === "--") {
        if (current) parts.push(current);
        current = rest === "" ? [] : undefined;
        if (rest === "--") break;
        continue;
      }
    }
    current?.push(line);
  }
  if (current) parts.push(current);
  return parts;
}

function readHttpPart(lines: string[]): HttpPart | undefined {
  const mimeEnd = lines.indexOf("");
  if (mimeEnd < 0) return undefined;
  const http = lines.slice(mimeEnd + 1);
  while (http.length > 0 && http[0] === "") http.shift();
  const status = /^HTTP\/[\d.]+\s+(\d{3})/.exec(http[0] ?? "")?.[1];
  if (status === undefined) return undefined;
  const headersEnd = http.indexOf("");
  if (headersEnd < 0) return undefined;
  return {
    mimeHeaders: lines.slice(0, mimeEnd),
    status: Number.parseInt(status, 10),
    body: http.slice(headersEnd + 1).join("\n").trim(),
  };
}

function isRetryableStatus(status: number): boolean {
  return status === 429 || (status >= 500 && status <= 599);
}

function itemIndex(mimeHeaders: string[]): number | undefined {
  for (const header of mimeHeaders) {
    const index = /^Content-ID:\s*<(?:response-)?item(\d+)[:@>]/i.exec(header)?.[1];
    if (index !== undefined) return Number(index);
  }
  return undefined;
}

/**
 * Splits a multipart batch answer into threads by id. Parts that cannot be
 * read, and error answers (which carry no id), are left out. `ids` is the
 * request's order; it only serves to name the items worth asking for again.
 * An answer without a single readable part is a failure, never an empty list.
 */
export function parseBatchResponse(contentType: string, text: string, ids: readonly string[] = []): BatchMetadata {
  const boundary = headerParameters(contentType).get("boundary");
  if (!boundary) throw new Error("No boundary in batch response");
  const threads = new Map<string, GmailThread>();
  const retryable: string[] = [];
  let readable = 0;
  let unnamedRetry = false;
  for (const lines of bodyParts(text, boundary)) {
    const part = readHttpPart(lines);
    if (!part) continue;
    readable++;
    let parsed: unknown;
    try {
      parsed = JSON.parse(part.body);
    } catch {
      parsed = undefined;
    }
    const id = (parsed as { id?: unknown } | null | undefined)?.id;
    if (part.status >= 200 && part.status <= 299 && typeof id === "string" && id !== "") {
      threads.set(id, parsed as GmailThread);
    } else if (isRetryableStatus(part.status)) {
      const index = itemIndex(part.mimeHeaders);
      const retryId = index === undefined ? undefined : ids[index];
      if (retryId === undefined) unnamedRetry = true;
      else retryable.push(retryId);
    }
  }
  if (readable === 0 && ids.length > 0) throw new Error("Batch API error: no readable part in the answer");
  if (unnamedRetry) {
    // An answer we cannot tie to its item: ask again for everything missing.
    for (const id of ids) if (!threads.has(id) && !retryable.includes(id)) retryable.push(id);
  }
  return { threads, retryable: retryable.filter((id) => !threads.has(id)) };
}
