// Figures for the page's data layer: requests per first page, the cost of
// turning a batch answer into rows, and the cost of a quiet refresh merge
// that finds nothing new. Run: node --import tsx bench/data-layer.ts

import type { Invoke, Listen } from "../page/bridge/commands";
import { parseBatchResponse } from "../page/data/batchAnswer";
import { GmailStub, multipartAnswer } from "../page/testing/gmailStub";
import { createThreadListStore } from "../page/data/threadListStore";
import { buildRows, mergeListing, type ThreadSummary } from "../page/data/threadRows";

function median(samples: number[]): number {
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function time(iterations: number, run: () => void): { median: number; min: number } {
  for (let i = 0; i < Math.min(50, iterations); i++) run();
  const samples: number[] = [];
  for (let i = 0; i < iterations; i++) {
    const start = performance.now();
    run();
    samples.push(performance.now() - start);
  }
  return { median: median(samples), min: Math.min(...samples) };
}

function fmt(ms: number): string {
  return ms < 1 ? `${(ms * 1000).toFixed(1)} µs` : `${ms.toFixed(2)} ms`;
}

async function waitFor(condition: () => boolean): Promise<void> {
  for (let i = 0; i < 1000 && !condition(); i++) await new Promise((resolve) => setTimeout(resolve, 1));
}

function makeStub(count: number): GmailStub {
  const stub = new GmailStub();
  for (let i = 0; i < count; i++) {
    stub.add({
      id: `18c${i.toString(16).padStart(13, "0")}`,
      from: `"Sender Number ${i}" <sender${i}@example.com>`,
      subject: `Quarterly report ${i}: numbers, plans and the usual`,
      snippet: `Hi team, attached are the figures for item ${i}. Let me know what you think before Friday.`,
      date: 1_700_000_000_000 - i * 60_000,
      labels: i % 3 === 0 ? ["INBOX", "UNREAD"] : ["INBOX"],
    });
  }
  return stub;
}

const noopListen: Listen = async () => () => {};
const invoke = (async (name: string) => (name === "get_access_token" ? "bench-token" : null)) as Invoke;

async function requestsPerFirstPage(): Promise<void> {
  const stub = makeStub(200);
  const store = createThreadListStore({
    invoke,
    listen: noopListen,
    onSignOut: () => {},
    fetch: stub.fetch,
    gmailBase: "https://gmail.bench",
    userinfoBase: "https://userinfo.bench",
  });
  await waitFor(() => !store.loading.value);
  const lists = stub.lists.length;
  const batches = stub.batches.length;
  console.log(`requests per first page: ${lists + batches} (list ${lists}, batch ${batches}) for ${store.threads.value.length} rows`);

  // A quiet refresh that finds nothing new keeps the array and every row.
  const before = store.threads.value;
  await store.quietRefresh();
  console.log(`quiet refresh, no change: same array ${store.threads.value === before}`);
  stub.threads[5].labels = ["INBOX", "STARRED"];
  await store.quietRefresh();
  const after = store.threads.value;
  const replaced = after.filter((row, i) => row !== before[i]).length;
  console.log(`quiet refresh, one star changed: new array ${after !== before}, rows replaced ${replaced} of ${after.length}`);
  store.dispose();
}

function batchToRows(): void {
  const stub = makeStub(60);
  const boundary = "batch_answer_bench";
  const text = multipartAnswer(
    boundary,
    stub.threads.map((t) => ({ status: 200, body: JSON.stringify(stub.metadata(t)) })),
  );
  const stubs = stub.threads.map((t) => ({ id: t.id, snippet: t.snippet }));
  const ids = stubs.map((s) => s.id);
  let rows: ThreadSummary[] = [];
  const result = time(2000, () => {
    const { threads } = parseBatchResponse(`multipart/mixed; boundary=${boundary}`, text, ids);
    rows = buildRows(stubs, threads);
  });
  console.log(
    `build 60 rows from a batch answer (${(text.length / 1024).toFixed(1)} KiB): median ${fmt(result.median)}, min ${fmt(result.min)} (${rows.length} rows)`,
  );
}

function quietMerge(): void {
  const stub = makeStub(2000);
  const all = new Map(stub.threads.map((t) => [t.id, stub.metadata(t)]));
  const stubs = stub.threads.map((t) => ({ id: t.id, snippet: t.snippet }));
  const current = buildRows(stubs, all);
  const fresh = new Map(buildRows(stubs, all).map((row) => [row.id, row]));
  let merged: readonly ThreadSummary[] = current;
  const result = time(500, () => {
    merged = mergeListing(current, { stubs, fresh, complete: true });
  });
  const newRows = merged.filter((row, i) => row !== current[i]).length;
  console.log(
    `no-change quiet refresh merge over ${current.length} rows: median ${fmt(result.median)}, min ${fmt(result.min)}; ` +
      `array replaced ${merged !== current}, new row objects ${newRows}`,
  );
}

// A bulk archive of 100 selected rows out of the 2,000 loaded, and its undo:
// the synchronous part (rows gone or back on screen) and how the requests go out.
async function bulkArchiveAndUndo(): Promise<void> {
  const stub = makeStub(2000);
  const store = createThreadListStore({
    invoke,
    listen: noopListen,
    onSignOut: () => {},
    fetch: stub.fetch,
    gmailBase: "https://gmail.bench",
    userinfoBase: "https://userinfo.bench",
  });
  await waitFor(() => !store.loading.value);
  while (store.hasMore.value) await store.fetchMore();
  const ids = store.threads.value.filter((_, i) => i % 20 === 0).map((row) => row.id);
  const sentBefore = stub.fetch.requests.length;
  let start = performance.now();
  const receipt = store.archiveThreads(ids)!;
  const archiveMs = performance.now() - start;
  await receipt.settled;
  const archiveRequests = stub.fetch.requests.length - sentBefore;
  start = performance.now();
  const undone = store.revertChange(receipt);
  const undoMs = performance.now() - start;
  await undone;
  console.log(
    `bulk archive of ${ids.length} of ${store.threads.value.length} rows: rows gone in ${fmt(archiveMs)} (page side, synchronous), ` +
      `${archiveRequests} modify requests sent together; undo: rows back in ${fmt(undoMs)}`,
  );
  store.dispose();
}

await requestsPerFirstPage();
batchToRows();
quietMerge();
await bulkArchiveAndUndo();
