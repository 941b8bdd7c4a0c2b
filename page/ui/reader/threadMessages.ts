// Which messages of a thread the reader shows, and in what order.
import type { GmailMessage, GmailThread } from "../../data/gmail";

export type MessageOrder = "newest" | "oldest";

/**
 * Keeps a message only when no earlier kept message has exactly the same
 * snippet: the oldest copy stays, and empty snippets count as equal.
 */
export function dedupeBySnippet(messages: readonly GmailMessage[]): GmailMessage[] {
  const seen = new Set<string>();
  const kept: GmailMessage[] = [];
  for (const message of messages) {
    const snippet = message.snippet ?? "";
    if (seen.has(snippet)) continue;
    seen.add(snippet);
    kept.push(message);
  }
  return kept;
}

/** The shown messages: de-duplicated, newest first unless the order is "oldest". */
export function shownMessages(messages: readonly GmailMessage[], order: string | undefined): GmailMessage[] {
  const kept = dedupeBySnippet(messages);
  return (order ?? "newest") === "newest" ? kept.reverse() : kept;
}

/** The thread's newest message in the service's order, before any de-duplication. */
export function lastMessage(thread: GmailThread): GmailMessage | undefined {
  const messages = thread.messages ?? [];
  return messages.length > 0 ? messages[messages.length - 1] : undefined;
}
