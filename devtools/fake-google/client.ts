// Starts the fake as a child process and drives its control API, for Vitest, the end-to-end
// suite and scripts:
//
//   const fake = await startFakeGoogle({ demo: true });
//   const { access_token } = await fake.issueTokens();
//   ... run the app with fake.env() ...
//   expect(await fake.requests({ endpoint: "gmail.threads.list" })).toHaveLength(1);
//   await fake.stop();

import { type ChildProcess, spawn } from "node:child_process";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import type { Fault, FaultSpec, LoggedRequest } from "./faults";
import type { DeliverInput, Label } from "./mailbox";
import type { StartupInfo } from "./main";
import type { TokenAnswer } from "./tokens";

export type { Fault, FaultSpec, LoggedRequest } from "./faults";
export type { DeliverInput } from "./mailbox";
export type { StartupInfo } from "./main";

export interface StartOptions {
  demo?: boolean;
  consent?: "page" | "allow" | "deny";
  clientId?: string;
  clientSecret?: string;
  email?: string;
  name?: string;
  latencyMs?: number;
  tokenLifetimeSeconds?: number;
  imap?: boolean;
  port?: number;
  // Extra command-line arguments for main.ts.
  args?: string[];
  startTimeoutMs?: number;
}

export interface IssuedTokens extends TokenAnswer {
  expires_at: number;
}

export interface InboxEntry {
  seq: number;
  id: string;
  threadId: string;
  flags: string[];
}

// A Gmail message or thread resource in full form, as the control API returns it.
export type GmailResource = Record<string, unknown> & { id: string };

// The start-up line's fields, with the control address as controlUrl: control() is the call.
export interface FakeGoogle extends Omit<StartupInfo, "control"> {
  controlUrl: string;
  process: ChildProcess;
  // TARNWELL_* variables that point the app at this fake.
  env(): Record<string, string>;
  control<T = unknown>(method: string, path: string, body?: unknown): Promise<T>;
  deliver(input: DeliverInput | { raw: string; labelIds?: string[]; threadId?: string }): Promise<{ id: string; threadId: string; labelIds: string[] }>;
  modifyMessage(id: string, change: { addLabelIds?: string[]; removeLabelIds?: string[] }): Promise<{ id: string; labelIds: string[] }>;
  modifyThread(id: string, change: { addLabelIds?: string[]; removeLabelIds?: string[] }): Promise<GmailResource>;
  // IMAP-style flags: seen is the absence of UNREAD, flagged is STARRED.
  setFlags(messageId: string, flags: { seen?: boolean; flagged?: boolean }): Promise<{ id: string; labelIds: string[] }>;
  message(id: string): Promise<GmailResource>;
  thread(id: string): Promise<GmailResource>;
  inbox(): Promise<InboxEntry[]>;
  labels(): Promise<Label[]>;
  createLabel(name: string): Promise<Label>;
  /** Adds a send-as alias to the account (settings.sendAs). */
  addSendAs(email: string, name?: string): Promise<unknown>;
  issueTokens(options?: { scopes?: string[]; expiresIn?: number; withRefresh?: boolean }): Promise<IssuedTokens>;
  revokeTokens(token?: string): Promise<void>;
  expireTokens(token?: string): Promise<void>;
  addFault(spec: FaultSpec): Promise<Fault>;
  clearFaults(): Promise<void>;
  setLatency(ms: number, endpoint?: string): Promise<void>;
  setConsent(mode: "page" | "allow" | "deny"): Promise<void>;
  requests(filter?: { endpoint?: string; since?: number }): Promise<LoggedRequest[]>;
  // The same as requests().
  requestLog(filter?: { endpoint?: string; since?: number }): Promise<LoggedRequest[]>;
  clearRequests(): Promise<void>;
  reset(): Promise<void>;
  stop(): Promise<void>;
}

const MAIN = join(dirname(fileURLToPath(import.meta.url)), "main.ts");

export async function startFakeGoogle(options: StartOptions = {}): Promise<FakeGoogle> {
  const args = ["--import", "tsx", MAIN, "--exit-on-stdin-close"];
  if (options.demo) args.push("--demo");
  if (options.consent) args.push("--consent", options.consent);
  if (options.clientId) args.push("--client-id", options.clientId);
  if (options.clientSecret) args.push("--client-secret", options.clientSecret);
  if (options.email) args.push("--email", options.email);
  if (options.name) args.push("--name", options.name);
  if (options.latencyMs) args.push("--latency", String(options.latencyMs));
  if (options.tokenLifetimeSeconds !== undefined) args.push("--token-lifetime", String(options.tokenLifetimeSeconds));
  if (options.imap === false) args.push("--no-imap");
  if (options.port !== undefined) args.push("--port", String(options.port));
  args.push(...(options.args ?? []));

  const child = spawn(process.execPath, args, { stdio: ["pipe", "pipe", "inherit"] });
  const info = await new Promise<StartupInfo>((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error("fake-google did not start in time"));
    }, options.startTimeoutMs ?? 30_000);
    const lines = createInterface({ input: child.stdout! });
    lines.once("line", (line) => {
      clearTimeout(timer);
      try {
        resolve(JSON.parse(line) as StartupInfo);
      } catch {
        reject(new Error(`fake-google printed an unexpected first line: ${line}`));
      }
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`fake-google exited with status ${code} before it started`));
    });
  });
  child.removeAllListeners("exit");

  async function control<T>(method: string, path: string, body?: unknown): Promise<T> {
    const res = await fetch(info.control + path, {
      method,
      ...(body !== undefined ? { body: JSON.stringify(body), headers: { "Content-Type": "application/json" } } : {}),
    });
    const value = (await res.json()) as T & { error?: string };
    if (!res.ok) throw new Error(`fake-google control ${method} ${path}: ${res.status} ${value.error ?? ""}`);
    return value;
  }

  const ok = async (p: Promise<unknown>) => {
    await p;
  };
  const requests = (filter: { endpoint?: string; since?: number } = {}) => {
    const q = new URLSearchParams();
    if (filter.endpoint) q.set("endpoint", filter.endpoint);
    if (filter.since !== undefined) q.set("since", String(filter.since));
    const query = q.toString();
    return control<LoggedRequest[]>("GET", `/requests${query ? `?${query}` : ""}`);
  };

  return {
    ...info,
    controlUrl: info.control,
    process: child,
    env: () => ({
      TARNWELL_AUTH_BASE: info.authBase,
      TARNWELL_TOKEN_BASE: info.tokenBase,
      TARNWELL_GMAIL_BASE: info.gmailBase,
      TARNWELL_USERINFO_BASE: info.userinfoBase,
      TARNWELL_CLIENT_ID: info.clientId,
      TARNWELL_CLIENT_SECRET: info.clientSecret,
      TARNWELL_FAKE_CONTROL: info.control,
      ...(info.imap ? { TARNWELL_IMAP_HOST: info.imap } : {}),
      ...(info.caFile ? { SSL_CERT_FILE: info.caFile } : {}),
    }),
    control,
    deliver: (input) => control("POST", "/messages", input),
    modifyMessage: (id, change) => control("POST", `/messages/${id}/modify`, change),
    modifyThread: (id, change) => control("POST", `/threads/${id}/modify`, change),
    setFlags: (id, flags) => {
      const add: string[] = [];
      const remove: string[] = [];
      if (flags.seen !== undefined) (flags.seen ? remove : add).push("UNREAD");
      if (flags.flagged !== undefined) (flags.flagged ? add : remove).push("STARRED");
      return control("POST", `/messages/${id}/modify`, { addLabelIds: add, removeLabelIds: remove });
    },
    message: (id) => control("GET", `/messages/${id}`),
    thread: (id) => control("GET", `/threads/${id}`),
    inbox: () => control("GET", "/inbox"),
    labels: () => control("GET", "/labels"),
    createLabel: (name) => control("POST", "/labels", { name }),
    addSendAs: (email, name) => control("POST", "/sendAs", { email, ...(name !== undefined ? { name } : {}) }),
    issueTokens: (o = {}) => control("POST", "/tokens", o),
    revokeTokens: (token) => ok(control("POST", "/tokens/revoke", token ? { token } : {})),
    expireTokens: (token) => ok(control("POST", "/tokens/expire", token ? { token } : {})),
    addFault: (spec) => control("POST", "/faults", spec),
    clearFaults: () => ok(control("DELETE", "/faults")),
    setLatency: (ms, endpoint) => ok(control("POST", "/latency", { ms, ...(endpoint ? { endpoint } : {}) })),
    setConsent: (mode) => ok(control("POST", "/consent", { mode })),
    requests,
    requestLog: requests,
    clearRequests: () => ok(control("DELETE", "/requests")),
    reset: () => ok(control("POST", "/reset")),
    stop: () =>
      new Promise<void>((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) return resolve();
        const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
        child.once("exit", () => {
          clearTimeout(timer);
          resolve();
        });
        child.kill("SIGTERM");
      }),
  };
}
