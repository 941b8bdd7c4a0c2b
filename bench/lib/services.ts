// What the benchmarks run against: an Xvfb that writes its screen to a file,
// the token record in the keyring, the fake Google's control API and a plain
// IMAP Dovecot on loopback for the peer client.
import { type ChildProcess, execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { connect, createServer } from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { BenchMessage } from "./mailbox";

export const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitFor<T>(probe: () => T | undefined | null | false, what: string, timeoutMs = 20_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      server.close(() => resolve(port));
    });
  });
}

function stopChild(child: ChildProcess): Promise<void> {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
    child.once("exit", () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill("SIGTERM");
  });
}

const pageProbe = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../page-probe.js");

/** What every measured program runs with: the bench's display, software rendering, no accessibility bus. */
export function displayEnv(display: string): NodeJS.ProcessEnv {
  return {
    ...process.env,
    DISPLAY: display,
    WEBKIT_DISABLE_COMPOSITING_MODE: "1",
    WEBKIT_DISABLE_DMABUF_RENDERER: "1",
    NO_AT_BRIDGE: "1",
    GDK_BACKEND: "x11",
  };
}

/** The same for Tarnwell, which also loads the page probe. */
export function appEnv(display: string): NodeJS.ProcessEnv {
  return { ...displayEnv(display), TARNWELL_BENCH_SCRIPT: pageProbe };
}

export interface Xvfb {
  display: string;
  fb: string;
  stop(): Promise<void>;
}

export async function startXvfb(dir: string, width = 1920, height = 1080): Promise<Xvfb> {
  mkdirSync(dir, { recursive: true });
  const displayFile = path.join(dir, "display");
  writeFileSync(displayFile, "");
  const child = spawn(
    "sh",
    ["-c", `exec Xvfb -displayfd 3 -screen 0 ${width}x${height}x24 -fbdir "$0" -nolisten tcp -noreset 3>"$1"`, dir, displayFile],
    { stdio: ["ignore", "ignore", "ignore"] },
  );
  const number = await waitFor(() => readFileSync(displayFile, "utf8").trim(), "Xvfb to start");
  const fb = path.join(dir, "Xvfb_screen0");
  await waitFor(() => existsSync(fb), "Xvfb's framebuffer file");
  return { display: `:${number}`, fb, stop: () => stopChild(child) };
}

export class FakeControl {
  constructor(readonly base: string) {}

  async call<T>(method: string, route: string, body?: unknown): Promise<T> {
    const res = await fetch(this.base + route, {
      method,
      ...(body !== undefined ? { body: JSON.stringify(body), headers: { "Content-Type": "application/json" } } : {}),
    });
    const value = (await res.json()) as T & { error?: string };
    if (!res.ok) throw new Error(`fake control ${method} ${route}: ${res.status} ${value.error ?? ""}`);
    return value;
  }

  async seed(messages: BenchMessage[]): Promise<void> {
    // Oldest first, as a mailbox fills; a few requests at a time.
    const ordered = [...messages].sort((a, b) => a.date - b.date);
    for (let i = 0; i < ordered.length; i += 16) {
      await Promise.all(
        ordered.slice(i, i + 16).map((m) => this.call("POST", "/messages", { raw: m.raw, labelIds: m.unread ? ["INBOX", "UNREAD"] : ["INBOX"] })),
      );
    }
  }

  setLatency(ms: number): Promise<unknown> {
    return this.call("POST", "/latency", { ms });
  }

  requests(): Promise<Array<{ seq: number; at: number; method: string; path: string; endpoint: string; status?: number; batch?: number }>> {
    return this.call("GET", "/requests");
  }

  clearRequests(): Promise<unknown> {
    return this.call("DELETE", "/requests");
  }
}

/** Stores a token record the fake accepts, in the app's own record form. */
export async function storeTokens(fake: FakeControl): Promise<void> {
  const answer = await fake.call<{ access_token: string; refresh_token?: string; expires_at: number }>("POST", "/tokens", {
    withRefresh: true,
  });
  const record = JSON.stringify({
    access_token: answer.access_token,
    refresh_token: answer.refresh_token ?? null,
    expires_at: answer.expires_at,
  });
  execFileSync(
    "secret-tool",
    ["store", "--label", "Tarnwell sign-in tokens", "xdg:schema", "com.larkspindle.inbox.Tokens", "service", "com.larkspindle.inbox", "account", "gmail_tokens"],
    { input: record },
  );
}

export interface Dovecot {
  port: number;
  maildir: string;
  user: string;
  password: string;
  stop(): Promise<void>;
}

function isRoot(): boolean {
  return process.getuid?.() === 0;
}

function idOf(kind: "-u" | "-g", name: string): number | null {
  try {
    return Number(execFileSync("id", [kind, name], { encoding: "utf8" }).trim());
  } catch {
    return null;
  }
}

/** Writes the messages as a maildir: read ones in cur/ with the S flag, unread in new/. */
export function writeMaildir(dir: string, messages: BenchMessage[]): void {
  rmSync(dir, { recursive: true, force: true });
  for (const sub of ["new", "cur", "tmp"]) mkdirSync(path.join(dir, sub), { recursive: true });
  for (const m of messages) {
    const seconds = Math.floor(m.date / 1000);
    const name = `${seconds}.M${m.index}P1.bench`;
    const file = m.unread ? path.join(dir, "new", name) : path.join(dir, "cur", `${name}:2,S`);
    writeFileSync(file, m.raw);
    // Dovecot takes the arrival time from the file's modification time.
    utimesSync(file, seconds, seconds);
  }
}

/** An unprivileged Dovecot with plain IMAP on a loopback port, one user with a password. */
export async function startDovecot(dir: string, maildir: string): Promise<Dovecot> {
  const user = "bench";
  const password = "bench-password";
  for (const sub of ["run", "state", "home"]) mkdirSync(path.join(dir, sub), { recursive: true });
  let internal = "", login = "", mailUid: number, mailGid: number;
  if (isRoot()) {
    const hasDovecot = idOf("-u", "dovecot") !== null;
    internal = hasDovecot ? "dovecot" : "nobody";
    login = idOf("-u", "dovenull") !== null ? "dovenull" : "nobody";
    mailUid = idOf("-u", "nobody")!;
    mailGid = idOf("-g", "nobody")!;
    chmodSync(dir, 0o755);
  } else {
    internal = login = execFileSync("id", ["-un"], { encoding: "utf8" }).trim();
    mailUid = process.getuid!();
    mailGid = process.getgid!();
  }
  const port = await freePort();
  const conf = `base_dir = ${dir}/run
state_dir = ${dir}/state
instance_name = tarnwell-bench-${process.pid}
log_path = ${dir}/dovecot.log
protocols = imap
listen = 127.0.0.1
default_internal_user = ${internal}
default_login_user = ${login}
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain login
passdb {
  driver = static
  args = password=${password}
}
userdb {
  driver = static
  args = uid=${mailUid} gid=${mailGid} home=${dir}/home
}
mail_location = maildir:${maildir}:LAYOUT=fs:INBOX=${maildir}
mailbox_idle_check_interval = 1 secs
service imap-login {
  chroot =
  inet_listener imap {
    address = 127.0.0.1
    port = ${port}
  }
  inet_listener imaps {
    port = 0
  }
}
service anvil {
  chroot =
}
`;
  writeFileSync(path.join(dir, "dovecot.conf"), conf);
  const child = spawn("/usr/sbin/dovecot", ["-F", "-c", path.join(dir, "dovecot.conf")], { stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  child.stderr!.on("data", (c: Buffer) => (stderr += c.toString()));
  const deadline = Date.now() + 20_000;
  for (;;) {
    const open = await new Promise<boolean>((resolve) => {
      const socket = connect(port, "127.0.0.1");
      socket.once("connect", () => {
        socket.destroy();
        resolve(true);
      });
      socket.once("error", () => resolve(false));
    });
    if (open) break;
    if (Date.now() > deadline || child.exitCode !== null) throw new Error(`Dovecot did not start: ${stderr}`);
    await sleep(100);
  }
  return { port, maildir, user, password, stop: () => stopChild(child) };
}

/** Hands a tree to the mail user when we run as root, so Dovecot can write flags. */
export function giveToMailUser(dir: string): void {
  if (!isRoot()) return;
  const uid = idOf("-u", "nobody")!;
  const gid = idOf("-g", "nobody")!;
  execFileSync("chown", ["-R", `${uid}:${gid}`, dir]);
}
