// One search of the overlay: a token, the service's search, then the metadata
// of every result in parallel. Any failure gives no rows.
import type { Sender } from "../../data/messages";

export interface SearchRow {
  id: string;
  subject: string;
  sender: Sender;
  snippet: string;
  date: Date;
}

export const MAX_SEARCH_RESULTS = 15;

export interface SearchClient<Message> {
  searchThreads: (query: string) => Promise<{ threads?: { id: string; snippet?: string }[] }>;
  getThreadMetadata: (id: string) => Promise<{ id: string; messages?: Message[] }>;
}

export interface SearchDeps<Message> {
  getAccessToken: () => Promise<string>;
  /** A mail client bound to one access token, made once per search. */
  createClient: (token: string) => SearchClient<Message>;
  getSubject: (message: Message) => string;
  parseSender: (message: Message) => Sender;
  getMessageDate: (message: Message) => Date;
}

export async function runSearch<Message>(query: string, deps: SearchDeps<Message>): Promise<SearchRow[]> {
  if (query.trim() === "") return [];
  try {
    const client = deps.createClient(await deps.getAccessToken());
    const answer = await client.searchThreads(query);
    const threads = (answer.threads ?? []).slice(0, MAX_SEARCH_RESULTS);
    return await Promise.all(
      threads.map(async (hit) => {
        const thread = await client.getThreadMetadata(hit.id);
        const messages = thread.messages ?? [];
        const last = messages[messages.length - 1];
        if (!last) throw new Error("thread without messages");
        return {
          id: hit.id,
          subject: deps.getSubject(last),
          sender: deps.parseSender(last),
          snippet: hit.snippet ?? "",
          date: deps.getMessageDate(last),
        };
      }),
    );
  } catch {
    return [];
  }
}
