// Builders of Gmail messages and threads for the reader and compose tests.
import type { GmailMessage, GmailThread } from "../data/gmail";
import { encodeBase64Url } from "../data/messages";

export interface MessageSpec {
  id: string;
  snippet?: string;
  headers?: Record<string, string>;
  html?: string;
  text?: string;
  internalDate?: string;
}

export function message(spec: MessageSpec): GmailMessage {
  const parts = [];
  if (spec.text !== undefined) parts.push({ mimeType: "text/plain", body: { data: encodeBase64Url(spec.text) } });
  if (spec.html !== undefined) parts.push({ mimeType: "text/html", body: { data: encodeBase64Url(spec.html) } });
  return {
    id: spec.id,
    threadId: "t1",
    snippet: spec.snippet ?? `snippet of ${spec.id}`,
    internalDate: spec.internalDate ?? "1700000000000",
    payload: {
      mimeType: "multipart/alternative",
      headers: Object.entries(spec.headers ?? { From: `Sender ${spec.id} <${spec.id}@example.com>` }).map(
        ([name, value]) => ({ name, value }),
      ),
      parts,
    },
  };
}

export function thread(id: string, messages: GmailMessage[]): GmailThread {
  return { id, messages };
}
