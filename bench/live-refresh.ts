// The quiet refresh at 2,000 rows in the real app: one that finds nothing new
// against one that brings one new thread, by DOM mutations and by the page's
// own time. Run inside the rig, after a build:
//   scripts/with-rig --no-dovecot node --import tsx bench/live-refresh.ts [--runs N] [--rows N]
//
// The fake Google gets a mailbox of ROWS + 60 one-message threads, the app
// signs in from a stored token under WebDriver, the list is scrolled to its end
// until ROWS rows are there, and the IMAP watcher is stopped so that only the
// bench starts refreshes (the window's focus event, which the store listens
// to). For each refresh the page logs:
//   - DOM mutations under the thread list, and under the whole page, from the
//     focus event until two seconds later (the refresh is done by then);
//   - the page's time: from the moment the batch answer with the threads'
//     metadata has been read to the end of the tasks it set off (a timeout
//     queued behind them) plus a forced layout, so the merge, the render and
//     the style and layout of what changed, and none of the network.
// One new thread is delivered before each "new thread" refresh; the two kinds
// alternate.

import { App, startApp } from "../tests/e2e/harness";
import { benchMessages } from "./lib/mailbox";
import { FakeControl, storeTokens } from "./lib/services";
import { median, p95, renderTable, type Row } from "./lib/stats";

function option(name: string, fallback: number): number {
  const at = process.argv.indexOf(`--${name}`);
  return at >= 0 ? Number(process.argv[at + 1]) : fallback;
}

const RUNS = option("runs", 15);
const ROWS = option("rows", 2000);

interface Measure {
  listMutations: number;
  pageMutations: number;
  pageMs: number | null;
  /** The part before the forced layout: merge, render and DOM changes. */
  scriptMs: number | null;
  rows: number;
}

// Installed once in the page: wraps fetch so the answer of the next thread
// metadata batch is stamped when its text has been read.
const INSTRUMENT = `
  if (!window.__bench) {
    window.__bench = { armed: null };
    const original = window.fetch.bind(window);
    window.fetch = async (input, init) => {
      const response = await original(input, init);
      const body = typeof init?.body === "string" ? init.body : "";
      const arm = window.__bench.armed;
      if (!arm || arm.stamped || !String(input).includes("/batch/") || !body.includes("/threads/")) return response;
      const text = response.text.bind(response);
      response.text = async () => {
        const value = await text();
        arm.stamped = true;
        arm.read = performance.now();
        setTimeout(() => {
          arm.scripted = performance.now();
          void document.body.offsetHeight;
          arm.done = performance.now();
        }, 0);
        return value;
      };
      return response;
    };
  }`;

const MEASURE = `
  const list = document.querySelector(".thread-list");
  const root = document.getElementById("root");
  const arm = { stamped: false, read: null, scripted: null, done: null };
  window.__bench.armed = arm;
  let listMutations = 0;
  let pageMutations = 0;
  const options = { childList: true, subtree: true, attributes: true, characterData: true };
  const onList = new MutationObserver((records) => (listMutations += records.length));
  const onPage = new MutationObserver((records) => (pageMutations += records.length));
  onList.observe(list, options);
  onPage.observe(root, options);
  window.dispatchEvent(new Event("focus"));
  await new Promise((resolve) => setTimeout(resolve, 2000));
  listMutations += onList.takeRecords().length;
  pageMutations += onPage.takeRecords().length;
  onList.disconnect();
  onPage.disconnect();
  window.__bench.armed = null;
  return {
    listMutations,
    pageMutations,
    pageMs: arm.read !== null && arm.done !== null ? arm.done - arm.read : null,
    scriptMs: arm.read !== null && arm.scripted !== null ? arm.scripted - arm.read : null,
    rows: document.querySelectorAll(".thread-row").length,
  };`;

// Scrolls the list to its end until `target` rows are there (or nothing more comes), then to the top.
const LOAD_ROWS = `
  const target = args[0];
  const list = document.querySelector(".thread-list");
  let last = -1, still = 0;
  for (;;) {
    const count = document.querySelectorAll(".thread-row").length;
    if (count >= target || still > 100) break;
    still = count === last ? still + 1 : 0;
    last = count;
    list.scrollTop = list.scrollHeight;
    list.dispatchEvent(new Event("scroll"));
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  list.scrollTop = 0;
  return document.querySelectorAll(".thread-row").length;`;

function log(...parts: unknown[]): void {
  console.error("[live-refresh]", ...parts);
}

async function main(): Promise<void> {
  const control = process.env.TARNWELL_FAKE_CONTROL;
  if (!control) throw new Error("run inside scripts/with-rig (no TARNWELL_FAKE_CONTROL)");
  const fake = new FakeControl(control);
  const newest = Date.now() - 60_000;
  log(`seeding ${ROWS + 60} threads`);
  await fake.seed(benchMessages(ROWS + 60, newest));
  await storeTokens(fake);

  const app: App = await startApp();
  try {
    await app.waitUntil("return document.querySelectorAll('.thread-row').length > 0", "the inbox", 60_000);
    // Only the bench starts refreshes from here on.
    await app.invoke("stop_imap_idle");
    const loaded = await app.runAsync<number>(LOAD_ROWS, ROWS);
    log(`${loaded} rows loaded`);
    await app.run(INSTRUMENT);
    await new Promise((resolve) => setTimeout(resolve, 1000));

    const same: Measure[] = [];
    const fresh: Measure[] = [];
    // One of each first, left out of the figures.
    for (let i = -1; i < RUNS; i++) {
      const quiet = await app.runAsync<Measure>(MEASURE);
      await fake.call("POST", "/messages", {
        from: "Ada Lovelace <ada@example.org>",
        subject: `New mail ${i + 2}`,
        text: "One more thread at the top of the inbox.",
      });
      const added = await app.runAsync<Measure>(MEASURE);
      if (i >= 0) {
        same.push(quiet);
        fresh.push(added);
      }
      log(`run ${i + 1}: nothing new ${quiet.listMutations} list mutations, ${quiet.pageMs?.toFixed(1)} ms;`,
        `one new thread ${added.listMutations} list mutations, ${added.pageMs?.toFixed(1)} ms (script ${added.scriptMs?.toFixed(1)} ms), ${added.rows} rows`);
    }

    const ms = (series: Measure[]) => series.map((m) => m.pageMs).filter((v): v is number => v !== null);
    const script = (series: Measure[]) => series.map((m) => m.scriptMs).filter((v): v is number => v !== null);
    const list = (series: Measure[]) => series.map((m) => m.listMutations);
    const page = (series: Measure[]) => series.map((m) => m.pageMutations);
    const section = `Quiet refresh at ${loaded} rows`;
    const rows: Row[] = [
      { section, name: "nothing new: page time, batch read to layout done", median: `${median(ms(same)).toFixed(1)} ms`, p95: `${p95(ms(same)).toFixed(1)} ms`, n: String(ms(same).length), ratio: "", target: "" },
      { section, name: "one new thread: page time, batch read to layout done", median: `${median(ms(fresh)).toFixed(1)} ms`, p95: `${p95(ms(fresh)).toFixed(1)} ms`, n: String(ms(fresh).length), ratio: "", target: "" },
      { section, name: "one new thread: of it, script (merge, render, DOM changes)", median: `${median(script(fresh)).toFixed(1)} ms`, p95: `${p95(script(fresh)).toFixed(1)} ms`, n: String(script(fresh).length), ratio: "", target: "" },
      { section, name: "one new thread − nothing new (medians)", median: `${(median(ms(fresh)) - median(ms(same))).toFixed(1)} ms`, p95: "", n: "", ratio: "", target: "≤ 2 ms" },
      { section, name: "nothing new: DOM mutations in the list (whole page)", median: `${median(list(same))} (${median(page(same))})`, p95: `${Math.max(...list(same))} (${Math.max(...page(same))})`, n: String(same.length), ratio: "", target: "0" },
      { section, name: "one new thread: DOM mutations in the list (whole page)", median: `${median(list(fresh))} (${median(page(fresh))})`, p95: `${Math.max(...list(fresh))} (${Math.max(...page(fresh))})`, n: String(fresh.length), ratio: "", target: "the new row only" },
    ];
    console.log(renderTable(rows));
  } finally {
    await app.stop();
  }
}

main().then(
  () => process.exit(0),
  (error) => {
    console.error(error);
    process.exit(1);
  },
);
