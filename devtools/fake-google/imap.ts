// The Gmail IMAP face of the fake: implicit TLS on a loopback port, XOAUTH2 against the
// fake's token registry, SELECT/EXAMINE of INBOX, IDLE with the inbox's changes reported as
// Gmail reports them, and faults on demand. Only the commands an IDLE watcher needs exist;
// everything else gets Gmail's parse error.

import { execFile } from "node:child_process";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import tls from "node:tls";
import { promisify } from "node:util";
import { FaultRegistry, type RequestLog } from "./faults";
import type { InboxChange, Mailbox } from "./mailbox";
import { imapFlags } from "./mailbox";
import { ControlError, type ControlHandler } from "./server";

const run = promisify(execFile);

const GMAIL_SCOPE = "https://mail.google.com/";

// The part of the token registry the IMAP face needs.
export interface ImapTokenCheck {
  validateAccessToken(token: string): { email: string } | null;
  describeAccessToken?(token: string): { scopes: string[] } | null;
}

export type ImapFaultKind =
  // The greeting is "* BYE ..." and the connection closes.
  | "bad-greeting"
  // AUTHENTICATE fails as for a bad token, whatever the token.
  | "refuse-auth"
  // The connection is cut (no TLS close, no BYE) once the client idles.
  | "cut-while-idling"
  // TLS completes, then the server never sends a byte and ignores what it reads.
  | "silence";

export const IMAP_FAULT_KINDS: readonly ImapFaultKind[] = ["bad-greeting", "refuse-auth", "cut-while-idling", "silence"];

export interface ImapFault {
  kind: ImapFaultKind;
  // How many connections (bad-greeting, silence), authentications (refuse-auth) or IDLE
  // commands (cut-while-idling) it hits; 1 when absent.
  count?: number;
  // For cut-while-idling: how long after the IDLE continuation the cut comes.
  delayMs?: number;
}

export interface ImapLogEntry {
  at: number;
  session: number;
  // "<" for lines the client sent, ">" for lines the server sent, "*" for connection events.
  dir: "<" | ">" | "*";
  line: string;
}

export interface ImapStatus {
  // Open connections, and how many of them are in IDLE right now.
  connections: number;
  idling: number;
  // Sessions ever accepted, and sessions that completed XOAUTH2.
  sessions: number;
  authenticated: number;
  faults: Array<{ kind: ImapFaultKind; remaining: number }>;
}

// The hooks of the HTTP side that the IMAP face plugs into.
export interface ImapControlHost {
  addControlRoute(method: string, pattern: RegExp, handler: ControlHandler): void;
  onReset(hook: () => void): void;
}

export interface ImapOptions {
  host?: string;
  port?: number;
  // Interval of "* OK Still here" while a client idles; none when 0 or absent.
  keepAliveMs?: number;
  now?: () => number;
  // Shared with the HTTP faces: IMAP faults live there under the endpoint "imap", and every
  // command a client sends is logged there under "imap.<command>".
  faults?: FaultRegistry;
  log?: RequestLog;
  // When given, the IMAP control calls are added to its control API.
  server?: ImapControlHost;
}

export interface ImapServer {
  port: number;
  host: string;
  // PEM of the throwaway CA that signed the server certificate.
  caFile: string;
  addFault(fault: ImapFault): void;
  clearFaults(): void;
  setKeepAlive(ms: number): void;
  status(): ImapStatus;
  log(): ImapLogEntry[];
  clearLog(): void;
  // Resolves once `count` connections idle at the same time.
  waitForIdling(count?: number, timeoutMs?: number): Promise<void>;
  close(): Promise<void>;
}

interface Certificates {
  dir: string;
  caFile: string;
  cert: Buffer;
  key: Buffer;
}

const CA_CONFIG = `[req]
distinguished_name = dn
prompt = no
x509_extensions = ca_ext
[dn]
CN = Tarnwell Fake Google Test CA
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
`;

// Both DNS and IP names for the loopback address, so clients that match either way agree.
const SERVER_EXTENSIONS = `basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, DNS:127.0.0.1, IP:127.0.0.1, IP:::1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
`;

// A fresh CA and a server certificate signed by it, made with the openssl tool because
// node cannot issue X.509 certificates itself.
async function makeCertificates(): Promise<Certificates> {
  const dir = await mkdtemp(join(tmpdir(), "fake-google-tls-"));
  const p = (name: string) => join(dir, name);
  try {
    await writeFile(p("ca.cnf"), CA_CONFIG);
    await writeFile(p("server.ext"), SERVER_EXTENSIONS);
    const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
    await run("openssl", ["req", "-x509", ...ec, "-keyout", p("ca.key"), "-out", p("ca.pem"), "-days", "30", "-config", p("ca.cnf")]);
    await run("openssl", ["req", "-new", ...ec, "-keyout", p("server.key"), "-out", p("server.csr"), "-subj", "/CN=localhost"]);
    await run("openssl", [
      "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"), "-set_serial", "0x" + Date.now().toString(16),
      "-days", "30", "-extfile", p("server.ext"), "-out", p("server.pem"),
    ]);
  } catch (error) {
    await rm(dir, { recursive: true, force: true });
    throw new Error(`fake IMAP: making the test certificates failed: ${(error as Error).message}`);
  }
  return { dir, caFile: p("ca.pem"), cert: await readFile(p("server.pem")), key: await readFile(p("server.key")) };
}

const CAPABILITIES_BEFORE_AUTH =
  "IMAP4rev1 UNSELECT IDLE NAMESPACE QUOTA ID XLIST CHILDREN X-GM-EXT-1 XYZZY SASL-IR AUTH=XOAUTH2 AUTH=PLAIN AUTH=PLAIN-CLIENTTOKEN AUTH=OAUTHBEARER AUTH=XOAUTH";
const CAPABILITIES_AFTER_AUTH =
  "IMAP4rev1 UNSELECT IDLE NAMESPACE QUOTA ID XLIST CHILDREN X-GM-EXT-1 UIDPLUS COMPRESS=DEFLATE ENABLE MOVE CONDSTORE ESEARCH UTF8=ACCEPT LIST-EXTENDED LIST-STATUS LITERAL- SPECIAL-USE APPENDLIMIT=35651584";
const SELECT_FLAGS = "\\Answered \\Flagged \\Draft \\Deleted \\Seen $NotPhishing $Phishing";
const MAX_LINE = 64 * 1024;
const UID_VALIDITY = 1;

// Gmail's XOAUTH2 failure: a continuation with this JSON in base64, then NO after the
// client's (empty) answer.
export function xoauth2FailureJson(status: "400" | "401"): string {
  return JSON.stringify({ status, schemes: "Bearer", scope: GMAIL_SCOPE });
}

export function parseXoauth2(decoded: string): { user: string; token: string } | null {
  const match = /^user=([^\x01]*)\x01auth=Bearer ([^\x01]+)\x01\x01$/.exec(decoded);
  return match ? { user: match[1]!, token: match[2]! } : null;
}

type SessionState = "not-authenticated" | "authenticated" | "selected";

class Session {
  private state: SessionState = "not-authenticated";
  private buffer = "";
  private idleTag: string | null = null;
  private pending: string[] = [];
  private keepAliveTimer: NodeJS.Timeout | null = null;
  private cutTimer: NodeJS.Timeout | null = null;
  // A continuation of AUTHENTICATE is outstanding: the tag and what to do with the answer.
  private authWait: { tag: string; failed: boolean } | null = null;
  private silent = false;
  private closed = false;
  private tornDown = false;
  private unsubscribe: (() => void) | null = null;

  constructor(
    readonly id: number,
    private readonly socket: tls.TLSSocket,
    private readonly server: FakeImapServer,
  ) {}

  get idling(): boolean {
    return this.idleTag !== null;
  }

  start(): void {
    this.socket.setEncoding("latin1");
    this.socket.on("data", (chunk: string) => this.onData(chunk));
    this.socket.on("error", () => this.teardown());
    this.socket.on("close", () => this.teardown());
    if (this.server.takeFault("silence")) {
      this.silent = true;
      this.server.record(this.id, "*", "fault: silence");
      return;
    }
    if (this.server.takeFault("bad-greeting")) {
      this.server.record(this.id, "*", "fault: bad-greeting");
      this.send("* BYE [UNAVAILABLE] Temporary System Problem. Try again later.");
      this.socket.end();
      return;
    }
    this.send(`* OK Gimap ready for requests from 127.0.0.1 ${this.server.serverId()}`);
  }

  // Called by the server for every change of the inbox.
  onChange(change: InboxChange): void {
    if (this.state !== "selected") return;
    const line =
      change.kind === "exists"
        ? `* ${change.count} EXISTS`
        : change.kind === "expunge"
          ? `* ${change.seq} EXPUNGE`
          : `* ${change.seq} FETCH (FLAGS (${change.flags.join(" ")}))`;
    // Outside IDLE a server reports changes with the answer to the next command.
    if (this.idling) this.send(line);
    else this.pending.push(line);
  }

  setKeepAlive(ms: number): void {
    this.stopKeepAlive();
    if (this.idling && ms > 0) this.keepAliveTimer = setInterval(() => this.send("* OK Still here"), ms);
  }

  destroy(): void {
    this.socket.destroy();
    this.teardown();
  }

  private onData(chunk: string): void {
    if (this.closed) return;
    this.buffer += chunk;
    for (;;) {
      const end = this.buffer.indexOf("\n");
      if (end < 0) break;
      const line = this.buffer.slice(0, end).replace(/\r$/, "");
      this.buffer = this.buffer.slice(end + 1);
      this.server.record(this.id, "<", line);
      if (!this.silent) this.onLine(line);
      if (this.closed) return;
    }
    if (this.buffer.length > MAX_LINE) {
      this.send("* BYE Line too long");
      this.socket.end();
      this.closed = true;
    }
  }

  private onLine(line: string): void {
    if (this.authWait) {
      const { tag, failed } = this.authWait;
      this.authWait = null;
      if (failed) this.authFailure(tag);
      else this.authenticate(tag, line);
      return;
    }
    if (this.idleTag !== null) {
      if (line.toUpperCase() === "DONE") {
        const tag = this.idleTag;
        this.idleTag = null;
        this.stopKeepAlive();
        this.clearCut();
        this.send(`${tag} OK IDLE terminated (Success)`);
      } else {
        this.send(`${this.idleTag} BAD Could not parse command`);
        this.idleTag = null;
        this.stopKeepAlive();
        this.clearCut();
      }
      return;
    }
    const match = /^(\S+) +(\S+)(?: +(.*))?$/.exec(line);
    if (!match) {
      this.send("* BAD Could not parse command");
      return;
    }
    const tag = match[1]!;
    const command = match[2]!.toUpperCase();
    const args = match[3] ?? "";
    switch (command) {
      case "CAPABILITY":
        this.send(`* CAPABILITY ${this.state === "not-authenticated" ? CAPABILITIES_BEFORE_AUTH : CAPABILITIES_AFTER_AUTH}`);
        this.ok(tag, "Thats all she wrote!");
        return;
      case "NOOP":
        this.flush();
        this.ok(tag, "Success");
        return;
      case "LOGOUT":
        this.send("* BYE LOGOUT Requested");
        this.send(`${tag} OK 73 good day (Success)`);
        this.socket.end();
        this.closed = true;
        return;
      case "AUTHENTICATE":
        this.startAuthenticate(tag, args);
        return;
      case "LOGIN":
        if (this.state !== "not-authenticated") return this.badState(tag);
        this.send(`${tag} NO [ALERT] Application-specific password required: https://support.google.com/accounts/answer/185833 (Failure)`);
        return;
      case "SELECT":
      case "EXAMINE":
        this.select(tag, command, args);
        return;
      case "IDLE":
        if (this.state !== "selected") return this.badState(tag);
        this.idleTag = tag;
        this.send("+ idling");
        this.flush();
        this.setKeepAlive(this.server.keepAliveMs);
        this.maybeCut();
        return;
      case "CLOSE":
      case "UNSELECT":
        if (this.state !== "selected") return this.badState(tag);
        this.state = "authenticated";
        this.pending = [];
        this.send(`${tag} OK Returned to authenticated state. (Success)`);
        return;
      default:
        this.send(`${tag} BAD Could not parse command`);
    }
  }

  private startAuthenticate(tag: string, args: string): void {
    if (this.state !== "not-authenticated") return this.badState(tag);
    const [mechanism, initial] = args.split(/ +/);
    if (!mechanism || mechanism.toUpperCase() !== "XOAUTH2") {
      this.send(`${tag} BAD Unsupported AUTHENTICATE mechanism.`);
      return;
    }
    if (initial === undefined) {
      // No SASL-IR: ask for the response with an empty continuation, as Gmail does.
      this.send("+ ");
      this.authWait = { tag, failed: false };
      return;
    }
    this.authenticate(tag, initial);
  }

  private authenticate(tag: string, response: string): void {
    if (response === "*") {
      this.send(`${tag} BAD AUTHENTICATE cancelled`);
      return;
    }
    if (!/^[A-Za-z0-9+/]*={0,2}$/.test(response) || response.length % 4 !== 0 || response.length === 0) {
      this.send(`${tag} BAD Invalid SASL argument. ${this.server.serverId()}`);
      return;
    }
    const decoded = Buffer.from(response, "base64").toString("utf8");
    const parsed = parseXoauth2(decoded);
    let status: "400" | "401" | null = "401";
    if (parsed && !this.server.takeFault("refuse-auth")) {
      const account = this.server.tokens.validateAccessToken(parsed.token);
      if (account && account.email.toLowerCase() === parsed.user.toLowerCase()) {
        const scopes = this.server.tokens.describeAccessToken?.(parsed.token)?.scopes;
        status = scopes && !scopes.includes(GMAIL_SCOPE) ? "400" : null;
      }
    } else if (parsed) {
      this.server.record(this.id, "*", "fault: refuse-auth");
    }
    if (status === null) {
      this.state = "authenticated";
      this.server.authenticatedSessions++;
      this.send(`* CAPABILITY ${CAPABILITIES_AFTER_AUTH}`);
      this.send(`${tag} OK ${parsed!.user} authenticated (Success)`);
      return;
    }
    this.send(`+ ${Buffer.from(xoauth2FailureJson(status)).toString("base64")}`);
    this.authWait = { tag, failed: true };
  }

  private authFailure(tag: string): void {
    this.send(`${tag} NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)`);
  }

  private select(tag: string, command: string, args: string): void {
    if (this.state === "not-authenticated") return this.badState(tag);
    const name = args.trim().replace(/^"(.*)"$/, "$1");
    if (name.toUpperCase() !== "INBOX") {
      // A failed SELECT leaves no mailbox selected.
      this.state = "authenticated";
      this.pending = [];
      this.send(`${tag} NO [NONEXISTENT] Unknown Mailbox: ${name} (Failure)`);
      return;
    }
    const messages = this.server.mailbox.inboxMessages();
    const uidNext = messages.reduce((max, m) => Math.max(max, m.inboxUid), 0) + 1;
    this.state = "selected";
    this.pending = [];
    this.send(`* FLAGS (${SELECT_FLAGS})`);
    this.send(`* OK [PERMANENTFLAGS (${command === "EXAMINE" ? "" : SELECT_FLAGS + " \\*"})] Flags permitted.`);
    this.send(`* OK [UIDVALIDITY ${UID_VALIDITY}] UIDs valid.`);
    this.send(`* ${messages.length} EXISTS`);
    this.send("* 0 RECENT");
    this.send(`* OK [UIDNEXT ${uidNext}] Predicted next UID.`);
    const unseen = messages.findIndex((m) => !imapFlags(m).includes("\\Seen"));
    if (unseen >= 0) this.send(`* OK [UNSEEN ${unseen + 1}] First unseen.`);
    this.send(`${tag} OK [${command === "EXAMINE" ? "READ-ONLY" : "READ-WRITE"}] INBOX selected. (Success)`);
  }

  private maybeCut(): void {
    const fault = this.server.takeFault("cut-while-idling");
    if (!fault) return;
    this.server.record(this.id, "*", "fault: cut-while-idling");
    this.cutTimer = setTimeout(() => this.destroy(), fault.delayMs ?? 0);
  }

  private clearCut(): void {
    if (this.cutTimer) clearTimeout(this.cutTimer);
    this.cutTimer = null;
  }

  private flush(): void {
    const lines = this.pending;
    this.pending = [];
    for (const line of lines) this.send(line);
  }

  private ok(tag: string, text: string): void {
    this.send(`${tag} OK ${text}`);
  }

  private badState(tag: string): void {
    this.send(`${tag} BAD Command received in Invalid state.`);
  }

  private stopKeepAlive(): void {
    if (this.keepAliveTimer) clearInterval(this.keepAliveTimer);
    this.keepAliveTimer = null;
  }

  private send(line: string): void {
    if (this.closed || this.socket.destroyed) return;
    this.server.record(this.id, ">", line);
    this.socket.write(line + "\r\n", "latin1");
  }

  private teardown(): void {
    if (this.tornDown) return;
    this.tornDown = true;
    this.closed = true;
    this.idleTag = null;
    this.stopKeepAlive();
    this.clearCut();
    this.unsubscribe?.();
    this.unsubscribe = null;
    this.server.forget(this);
  }

  attach(unsubscribe: () => void): void {
    this.unsubscribe = unsubscribe;
  }
}

class FakeImapServer implements ImapServer {
  port = 0;
  host: string;
  caFile = "";
  keepAliveMs: number;
  authenticatedSessions = 0;
  private server: tls.Server | null = null;
  private certDir = "";
  private sessions = new Set<Session>();
  private sessionCounter = 0;
  private readonly faults: FaultRegistry;
  private entries: ImapLogEntry[] = [];
  private idleWaiters = new Set<() => void>();
  private readonly now: () => number;

  constructor(
    readonly mailbox: Mailbox,
    readonly tokens: ImapTokenCheck,
    private readonly options: ImapOptions,
  ) {
    this.host = options.host ?? "127.0.0.1";
    this.keepAliveMs = options.keepAliveMs ?? 0;
    this.now = options.now ?? Date.now;
    this.faults = options.faults ?? new FaultRegistry();
    if (options.server) this.installControl(options.server);
  }

  async listen(): Promise<void> {
    const certs = await makeCertificates();
    this.certDir = certs.dir;
    this.caFile = certs.caFile;
    const server = tls.createServer({ cert: certs.cert, key: certs.key, minVersion: "TLSv1.2" }, (socket) => this.accept(socket));
    // A client that fails the handshake (an untrusted certificate, say) is no session.
    server.on("tlsClientError", () => {});
    this.server = server;
    await new Promise<void>((resolve, reject) => {
      server.once("error", reject);
      server.listen(this.options.port ?? 0, this.host, () => {
        server.off("error", reject);
        resolve();
      });
    });
    const address = server.address();
    if (address && typeof address === "object") this.port = address.port;
  }

  private accept(socket: tls.TLSSocket): void {
    const session = new Session(++this.sessionCounter, socket, this);
    this.sessions.add(session);
    session.attach(this.mailbox.onInboxChange((change) => session.onChange(change)));
    this.record(session.id, "*", "connected");
    session.start();
  }

  forget(session: Session): void {
    if (this.sessions.delete(session)) this.record(session.id, "*", "closed");
  }

  serverId(): string {
    return `fk${this.sessionCounter.toString(36)}mb${(this.now() % 1e6).toString(36)}`;
  }

  record(session: number, dir: ImapLogEntry["dir"], line: string): void {
    this.entries.push({ at: this.now(), session, dir, line });
    if (dir === "<" && this.options.log) {
      const command = /^\S+ +(\S+)/.exec(line)?.[1]?.toLowerCase() ?? (line.toUpperCase() === "DONE" ? "done" : "continuation");
      this.options.log.add({
        method: "IMAP",
        path: command,
        query: "",
        headers: { session: String(session) },
        body: line,
        endpoint: `imap.${command}`,
      });
    }
    if (dir === ">" && line.startsWith("+ idling")) for (const wake of [...this.idleWaiters]) wake();
  }

  takeFault(kind: ImapFaultKind): { delayMs?: number } | null {
    const fault = this.faults.take("imap", [kind]);
    if (!fault) return null;
    return fault.delayMs !== undefined ? { delayMs: fault.delayMs } : {};
  }

  addFault(fault: ImapFault): void {
    if (!IMAP_FAULT_KINDS.includes(fault.kind)) throw new Error(`Unknown IMAP fault: ${String(fault.kind)}`);
    const count = fault.count ?? 1;
    if (!Number.isInteger(count) || count < 1) throw new Error("IMAP fault count must be a positive integer");
    this.faults.add({ endpoint: "imap", kind: fault.kind, count, ...(fault.delayMs !== undefined ? { delayMs: fault.delayMs } : {}) });
  }

  // Spends every IMAP fault; the HTTP faces' faults stay.
  clearFaults(): void {
    while (this.faults.take("imap", [...IMAP_FAULT_KINDS]));
  }

  setKeepAlive(ms: number): void {
    this.keepAliveMs = Math.max(0, ms);
    for (const s of this.sessions) s.setKeepAlive(this.keepAliveMs);
  }

  status(): ImapStatus {
    let idling = 0;
    for (const s of this.sessions) if (s.idling) idling++;
    return {
      connections: this.sessions.size,
      idling,
      sessions: this.sessionCounter,
      authenticated: this.authenticatedSessions,
      faults: this.faults
        .list()
        .filter((f) => f.endpoint === "imap")
        .map((f) => ({ kind: f.kind as ImapFaultKind, remaining: f.remaining })),
    };
  }

  log(): ImapLogEntry[] {
    return this.entries.map((e) => ({ ...e }));
  }

  clearLog(): void {
    this.entries = [];
  }

  waitForIdling(count = 1, timeoutMs = 10_000): Promise<void> {
    return new Promise((resolve, reject) => {
      const check = () => {
        if (this.status().idling < count) return;
        cleanup();
        resolve();
      };
      const timer = setTimeout(() => {
        cleanup();
        reject(new Error(`fake IMAP: ${count} idling connection(s) not seen within ${timeoutMs} ms`));
      }, timeoutMs);
      const cleanup = () => {
        clearTimeout(timer);
        this.idleWaiters.delete(check);
      };
      this.idleWaiters.add(check);
      check();
    });
  }

  // Control calls under /imap on the fake's control API.
  private installControl(host: ImapControlHost): void {
    const obj = (b: unknown) => (typeof b === "object" && b !== null ? (b as Record<string, unknown>) : {});
    host.addControlRoute("GET", /^\/imap$/, () => ({ ...this.status(), port: this.port, caFile: this.caFile, keepAliveMs: this.keepAliveMs }));
    host.addControlRoute("GET", /^\/imap\/log$/, () => this.log());
    host.addControlRoute("DELETE", /^\/imap\/log$/, () => {
      this.clearLog();
      return { ok: true };
    });
    host.addControlRoute("POST", /^\/imap\/faults$/, ({ body }) => {
      const b = obj(body);
      try {
        this.addFault({
          kind: b["kind"] as ImapFaultKind,
          ...(b["count"] !== undefined ? { count: Number(b["count"]) } : {}),
          ...(b["delayMs"] !== undefined ? { delayMs: Number(b["delayMs"]) } : {}),
        });
      } catch (e) {
        throw new ControlError(400, (e as Error).message);
      }
      return this.status().faults;
    });
    host.addControlRoute("POST", /^\/imap\/keepalive$/, ({ body }) => {
      const ms = Number(obj(body)["ms"] ?? 0);
      if (!Number.isFinite(ms) || ms < 0) throw new ControlError(400, "ms must be a number of milliseconds, 0 for none");
      this.setKeepAlive(ms);
      return { ok: true };
    });
    host.addControlRoute("POST", /^\/imap\/wait-idling$/, async ({ body }) => {
      const b = obj(body);
      const count = Number(b["count"] ?? 1);
      const timeoutMs = Math.min(Number(b["timeoutMs"] ?? 10_000), 120_000);
      try {
        await this.waitForIdling(count, timeoutMs);
      } catch (e) {
        throw new ControlError(408, (e as Error).message);
      }
      return this.status();
    });
    host.addControlRoute("POST", /^\/imap\/disconnect$/, () => {
      const n = this.sessions.size;
      for (const s of [...this.sessions]) s.destroy();
      return { closed: n };
    });
    host.onReset(() => {
      this.clearLog();
      this.setKeepAlive(this.options.keepAliveMs ?? 0);
    });
  }

  async close(): Promise<void> {
    for (const s of [...this.sessions]) s.destroy();
    const server = this.server;
    this.server = null;
    if (server) await new Promise<void>((resolve) => server.close(() => resolve()));
    if (this.certDir) await rm(this.certDir, { recursive: true, force: true });
  }
}

export async function startImap(mailbox: Mailbox, tokens: ImapTokenCheck, options: ImapOptions = {}): Promise<ImapServer> {
  const server = new FakeImapServer(mailbox, tokens, options);
  await server.listen();
  return server;
}
