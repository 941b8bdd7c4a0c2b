// One search: a token, the service's search, then the metadata of every
// result in parallel. A failure anywhere fails the search with its reason.
import type { GmailThread } from "./gmail";
import { MailClient, type MailClientOptions } from "./mailClient";
import { decodeHtmlEntities, getMessageDate, getSubject, parseSender, type Sender } from "./messages";

export interface SearchRow {
  id: string;
  subject: string;
  sender: Sender;
  snippet: string;
  date: Date;
}

export const MAX_SEARCH_RESULTS = 15;

/** The token source and the mail client's options, the same the thread list store is given. */
export interface SearchDeps extends MailClientOptions {
  getAccessToken: () => Promise<string>;
  /** Hears each result's metadata, which tells the opening of a large thread what it holds. */
  onThread?: (thread: GmailThread) => void;
}

/** The rows of the first 15 results; rejects when the search could not be run. */
export async function runSearch(query: string, deps: SearchDeps): Promise<SearchRow[]> {
  if (query.trim() === "") return [];
  const client = new MailClient(await deps.getAccessToken(), deps);
  const answer = await client.searchThreads(query, MAX_SEARCH_RESULTS);
  const threads = (answer.threads ?? []).slice(0, MAX_SEARCH_RESULTS);
  return Promise.all(
    threads.map(async (hit) => {
      const thread = await client.getThreadMetadata(hit.id);
      deps.onThread?.(thread);
      const messages = thread.messages ?? [];
      const last = messages[messages.length - 1];
      if (!last) throw new Error("A result came without messages");
      return {
        id: hit.id,
        subject: getSubject(last),
        sender: parseSender(last),
        // Snippets carry HTML character references ("I&#39;ll"), as in list rows.
        snippet: decodeHtmlEntities(hit.snippet ?? ""),
        date: getMessageDate(last),
      };
    }),
  );
}
