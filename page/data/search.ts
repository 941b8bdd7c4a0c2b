// One search: a token, the service's search, then the metadata of every
// result in parallel. A failure anywhere fails the search with its reason,
// except a result whose thread is gone (deleted since the service indexed it),
// which is left out.
import { isolatedBidi } from "./bidiText";
import type { GmailThread } from "./gmail";
import { GmailApiError, MailClient, type MailClientOptions } from "./mailClient";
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
  const rows = await Promise.all(
    threads.map(async (hit): Promise<SearchRow | undefined> => {
      const thread = await client.getThreadMetadata(hit.id).catch((failure: unknown) => {
        if (failure instanceof GmailApiError && failure.status === 404) return undefined;
        throw failure;
      });
      const messages = thread?.messages ?? [];
      const last = messages[messages.length - 1];
      if (!thread || !last) return undefined;
      deps.onThread?.(thread);
      return {
        id: hit.id,
        subject: getSubject(last),
        sender: parseSender(last),
        // Snippets carry HTML character references ("I&#39;ll"), as in list rows.
        snippet: isolatedBidi(decodeHtmlEntities(hit.snippet ?? "")),
        date: getMessageDate(last),
      };
    }),
  );
  return rows.filter((row): row is SearchRow => row !== undefined);
}
