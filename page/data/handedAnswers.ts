// The Inbox's first page as the host fetched it while the web view started,
// answered to the page's own first requests for it: the thread list and its
// metadata batches, each once, as Responses the mail client reads like any
// other (status, type and body checked there as always). Any other request,
// and these once used, go to the network.

import type { Invoke } from "../bridge/commands";
import type { FetchLike } from "./mailClient";

export interface HandedAnswer {
  status: number;
  contentType: string;
  body: string;
}

export interface HandedAnswers {
  listPath: string;
  list: HandedAnswer;
  batches: Array<HandedAnswer & { paths: string[] }>;
}

const BATCH_PATH = "/batch/gmail/v1";
/** Handed batches answer the first load's requests only, which follow the list at once. */
export const HANDED_LIFETIME_MS = 10_000;

function isAnswer(value: unknown): value is HandedAnswer {
  const v = value as Partial<HandedAnswer> | null;
  return (
    typeof v === "object" && v !== null && typeof v.status === "number" && typeof v.contentType === "string" && typeof v.body === "string"
  );
}

/** The host's answer when it has the expected shape; undefined otherwise. */
export function parseHandedAnswers(value: unknown): HandedAnswers | undefined {
  const v = value as Partial<HandedAnswers> | null;
  if (typeof v !== "object" || v === null || typeof v.listPath !== "string" || !v.listPath.startsWith("/")) return undefined;
  if (!isAnswer(v.list) || !Array.isArray(v.batches)) return undefined;
  const hasPaths = (b: unknown) => {
    const paths = (b as { paths?: unknown }).paths;
    return Array.isArray(paths) && paths.every((path) => typeof path === "string");
  };
  const batchesFit = (v.batches as unknown[]).every((b) => isAnswer(b) && hasPaths(b));
  return batchesFit ? (v as HandedAnswers) : undefined;
}

/** The request paths of a batch body ("GET /gmail/v1/..." lines), in order. */
function batchPaths(body: unknown): string[] | undefined {
  if (typeof body !== "string") return undefined;
  return [...body.matchAll(/^GET (\S+)\r?$/gm)].map((match) => match[1]);
}

const samePaths = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((path, i) => path === b[i]);

function response(answer: HandedAnswer): Response {
  return new Response(answer.body, { status: answer.status, headers: { "Content-Type": answer.contentType } });
}

/** The page's first request of a start: the Inbox's first 60 threads. */
export const FIRST_LIST_PATH = "/gmail/v1/users/me/threads?maxResults=60&labelIds=INBOX";

/**
 * A fetch that answers the first list request and the matching batches from
 * `handed` (awaited when the page asks before the host answered) and sends
 * everything else, and everything after, through `network`.
 */
export function handedFetch(handed: Promise<HandedAnswers | undefined>, gmailBase: string, network: FetchLike): FetchLike {
  let source: Promise<HandedAnswers | undefined> | undefined = handed;
  let listUsed = false;
  const batchesUsed = new Set<number>();
  return async (input, init) => {
    const method = (init?.method ?? "GET").toUpperCase();
    const isList = !listUsed && method === "GET" && input === gmailBase + FIRST_LIST_PATH;
    const isBatch = method === "POST" && input === gmailBase + BATCH_PATH;
    if (!source || (!isList && !isBatch)) return network(input, init);
    const answers = await source;
    if (!answers || answers.listPath !== FIRST_LIST_PATH) {
      source = undefined;
      return network(input, init);
    }
    let answer: HandedAnswer | undefined;
    if (isList) {
      listUsed = true;
      answer = answers.list;
      setTimeout(() => (source = undefined), HANDED_LIFETIME_MS);
    } else {
      const paths = batchPaths(init?.body);
      const index = paths ? answers.batches.findIndex((b, i) => !batchesUsed.has(i) && samePaths(b.paths, paths)) : -1;
      if (index >= 0) {
        batchesUsed.add(index);
        answer = answers.batches[index];
      }
    }
    // Once everything handed was used, nothing of it stays in memory.
    if (listUsed && batchesUsed.size === answers.batches.length) source = undefined;
    return answer ? response(answer) : network(input, init);
  };
}

/** Asks the host for the first page it fetched; undefined when it has none (or none of the right shape). */
export function takeHandedAnswers(invoke: Invoke): Promise<HandedAnswers | undefined> {
  return invoke("take_first_inbox").then(parseHandedAnswers, () => undefined);
}
