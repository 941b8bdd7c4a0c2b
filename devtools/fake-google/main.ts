// Starts the fake: `node --import tsx devtools/fake-google/main.ts [options]`.
// Prints one JSON line with its addresses on standard output, then serves until SIGTERM/SIGINT
// (or until standard input closes, with --exit-on-stdin-close).
//
// Options:
//   --host H                 listen address (127.0.0.1)
//   --port P                 port of the Google faces (0: any free port)
//   --control-port P         port of the control API (0)
//   --imap-port P            port of the IMAP face (0)
//   --no-imap                do not start the IMAP face
//   --demo                   seed the demo mailbox (otherwise the account starts empty)
//   --consent page|allow|deny  consent page, or answer every authorization at once (allow)
//   --client-id ID, --client-secret S  the OAuth client the fake accepts
//                            (env FAKE_GOOGLE_CLIENT_ID / FAKE_GOOGLE_CLIENT_SECRET)
//   --email E, --name N      the account
//   --latency MS             delay every answer by MS (benchmarks)
//   --token-lifetime S       lifetime of access tokens in seconds (3599)
//   --exit-on-stdin-close    end when the parent closes our standard input

import { existsSync } from "node:fs";
import { parseArgs } from "node:util";
import { seedDemoMailbox } from "./demo";
import type { ConsentMode } from "./oauth";
import { DEFAULT_CLIENT_ID, DEFAULT_CLIENT_SECRET, FakeGoogleServer } from "./server";

export interface StartupInfo {
  authBase: string;
  tokenBase: string;
  gmailBase: string;
  userinfoBase: string;
  control: string;
  imap: string | null;
  caFile: string | null;
  clientId: string;
  clientSecret: string;
  email: string;
}

// What the IMAP face module (imap.ts) offers when it is present.
export interface ImapFace {
  port: number;
  caFile?: string;
  close(): Promise<void> | void;
}

const { values } = parseArgs({
  options: {
    host: { type: "string", default: "127.0.0.1" },
    port: { type: "string", default: "0" },
    "control-port": { type: "string", default: "0" },
    "imap-port": { type: "string", default: "0" },
    "no-imap": { type: "boolean", default: false },
    demo: { type: "boolean", default: false },
    consent: { type: "string", default: "allow" },
    "client-id": { type: "string" },
    "client-secret": { type: "string" },
    email: { type: "string" },
    name: { type: "string" },
    latency: { type: "string", default: "0" },
    "token-lifetime": { type: "string" },
    "exit-on-stdin-close": { type: "boolean", default: false },
  },
  strict: true,
});

const consent = values.consent as ConsentMode;
if (!["page", "allow", "deny"].includes(consent)) {
  process.stderr.write(`fake-google: --consent must be page, allow or deny\n`);
  process.exit(2);
}

const clientId = values["client-id"] ?? process.env["FAKE_GOOGLE_CLIENT_ID"] ?? DEFAULT_CLIENT_ID;
const clientSecret = values["client-secret"] ?? process.env["FAKE_GOOGLE_CLIENT_SECRET"] ?? DEFAULT_CLIENT_SECRET;

const server = new FakeGoogleServer({
  host: values.host,
  port: Number(values.port),
  controlPort: Number(values["control-port"]),
  clientId,
  clientSecret,
  consent,
  latencyMs: Number(values.latency),
  ...(values.email ? { email: values.email } : {}),
  ...(values.name ? { name: values.name } : {}),
  ...(values["token-lifetime"] ? { tokenLifetimeSeconds: Number(values["token-lifetime"]) } : {}),
  ...(values.demo ? { seed: seedDemoMailbox } : {}),
});

const { base, control } = await server.start();

let imap: ImapFace | null = null;
const imapModule = new URL("./imap.ts", import.meta.url);
if (!values["no-imap"] && existsSync(imapModule)) {
  const mod = (await import(imapModule.href)) as {
    startImap: (mailbox: unknown, tokens: unknown, options: Record<string, unknown>) => Promise<ImapFace> | ImapFace;
  };
  imap = await mod.startImap(server.mailbox, server.tokens, {
    host: values.host,
    port: Number(values["imap-port"]),
    faults: server.faults,
    log: server.log,
    server,
  });
}

const info: StartupInfo = {
  authBase: base,
  tokenBase: base,
  gmailBase: base,
  userinfoBase: base,
  control,
  imap: imap ? `${values.host}:${imap.port}` : null,
  caFile: imap?.caFile ?? null,
  clientId,
  clientSecret,
  email: server.mailbox.email,
};
process.stdout.write(JSON.stringify(info) + "\n");

let stopping = false;
async function shutdown(): Promise<void> {
  if (stopping) return;
  stopping = true;
  await Promise.allSettled([server.stop(), Promise.resolve(imap?.close())]);
  process.exit(0);
}
process.on("SIGTERM", () => void shutdown());
process.on("SIGINT", () => void shutdown());
if (values["exit-on-stdin-close"]) {
  process.stdin.on("end", () => void shutdown());
  process.stdin.on("error", () => void shutdown());
  process.stdin.resume();
}
