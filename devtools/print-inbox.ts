// Runs the page's thread list store against a fresh fake Google with the demo
// mailbox and prints the first page of the inbox, as the mailbox view would
// list it. Run: node --import tsx devtools/print-inbox.ts [--label LABEL]

import { parseArgs } from "node:util";
import type { Invoke, Listen } from "../page/bridge/commands";
import { createThreadListStore } from "../page/data/threadListStore";
import { startFakeGoogle } from "./fake-google/client";

const { values } = parseArgs({ options: { label: { type: "string", default: "INBOX" } } });

const fake = await startFakeGoogle({ demo: true, imap: false });
try {
  const { access_token: token } = await fake.issueTokens();
  const invoke = (async (name: string) => (name === "get_access_token" ? token : null)) as Invoke;
  const listen: Listen = async () => () => {};
  const store = createThreadListStore({
    invoke,
    listen,
    onSignOut: () => {
      throw new Error("the store could not get an access token");
    },
    gmailBase: fake.gmailBase,
    userinfoBase: fake.userinfoBase,
  });
  store.setActiveLabel(values.label);
  const deadline = Date.now() + 15_000;
  while ((store.loading.value || store.profile.value === null) && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  store.dispose();

  if (store.error.value) throw new Error(store.error.value);
  const rows = store.threads.value;
  const profile = store.profile.value;
  console.log(`${profile?.name ?? "?"} <${profile?.email ?? "?"}>  ${store.activeLabel.value}: ${rows.length} threads${store.hasMore.value ? ", more to load" : ""}`);
  const width = Math.min(28, Math.max(...rows.map((r) => (r.sender.name || r.sender.email).length), 6));
  for (const row of rows) {
    const flags = `${row.unread ? "●" : " "}${row.starred ? "★" : " "}`;
    const sender = (row.sender.name || row.sender.email).slice(0, width).padEnd(width);
    const date = row.date.toISOString().slice(0, 16).replace("T", " ");
    const line = `${flags} ${sender}  ${date}  ${row.subject} — ${row.snippet}`;
    console.log(line.length > 160 ? `${line.slice(0, 159)}…` : line);
  }
} finally {
  await fake.stop();
}
