// Geary, the peer: one account on the bench's Dovecot (plain IMAP on
// loopback), synchronised once; its configuration, database and the maildir
// are then restored before every run, so each run is the same returning user.
import { execFileSync } from "node:child_process";
import { cpSync, existsSync, mkdirSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import type { BenchMessage } from "./mailbox";
import { ProbeSession } from "./probe";
import { treeMemory, type Memory } from "./procs";
import { type Dovecot, giveToMailUser, sleep, startDovecot, writeMaildir } from "./services";

const log = (...args: unknown[]) => console.error("bench: geary:", ...args);

type Region = [number, number, number, number];

// Geary's conversation list on the 1920x1080 screen: the window is centred
// (no window manager), the list is its middle pane.
const LIST_REGION: Region = [770, 215, 560, 600];
// Its back button while a conversation fills the window.
const BACK_BUTTON = [471, 177];

export interface GearyProgram {
  name: string;
  command: string[];
  env: NodeJS.ProcessEnv;
  region: Region;
  settleMs: number;
  marks: boolean;
  before(): Promise<void>;
  after?(): Promise<void>;
}

function ensureInstalled(): string {
  const found = (() => {
    try {
      return execFileSync("sh", ["-c", "command -v geary"], { encoding: "utf8" }).trim();
    } catch {
      return "";
    }
  })();
  if (found) return found;
  if (process.getuid?.() !== 0) throw new Error("geary is not installed (apt-get install geary)");
  log("installing geary");
  execFileSync("apt-get", ["install", "-y", "--no-install-recommends", "geary"], {
    stdio: ["ignore", "ignore", "inherit"],
    env: { ...process.env, DEBIAN_FRONTEND: "noninteractive" },
  });
  return "/usr/bin/geary";
}

function treeSize(dir: string): number {
  let total = 0;
  if (!existsSync(dir)) return 0;
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) total += treeSize(full);
    else if (entry.isFile()) total += statSync(full).size;
  }
  return total;
}

export class Geary {
  private constructor(
    private readonly dir: string,
    private readonly binary: string,
    private readonly env: NodeJS.ProcessEnv,
    private readonly dovecot: Dovecot,
    private readonly region: Region,
  ) {}

  private get home() {
    return path.join(this.dir, "home");
  }

  static async prepare(
    dir: string,
    mailbox: BenchMessage[],
    baseEnv: NodeJS.ProcessEnv,
    tools: { probe: string },
    fb: string,
  ): Promise<Geary> {
    const binary = ensureInstalled();
    mkdirSync(dir, { recursive: true });
    const seedMaildir = path.join(dir, "maildir-seed");
    const maildir = path.join(dir, "maildir");
    writeMaildir(seedMaildir, mailbox);
    cpSync(seedMaildir, maildir, { recursive: true });
    giveToMailUser(maildir);
    const dovecot = await startDovecot(path.join(dir, "dovecot"), maildir);

    const home = path.join(dir, "home");
    const xdg = {
      XDG_CONFIG_HOME: path.join(home, "config"),
      XDG_DATA_HOME: path.join(home, "data"),
      XDG_CACHE_HOME: path.join(home, "cache"),
    };
    const account = path.join(xdg.XDG_CONFIG_HOME, "geary", "account_01");
    mkdirSync(account, { recursive: true });
    mkdirSync(path.join(xdg.XDG_DATA_HOME, "geary", "account_01"), { recursive: true });
    writeFileSync(
      path.join(account, "geary.ini"),
      [
        "[Metadata]", "version=1", "status=enabled", "",
        "[Account]", "ordinal=1", "label=Bench", "prefetch_days=-1", "save_drafts=false", "save_sent=false",
        "use_signature=false", "signature=", `sender_mailboxes=Bench User <bench@example.com>;`, "service_provider=other", "",
        "[Folders]", "",
        "[Incoming]", `login=${dovecot.user}`, "remember_password=true", "host=127.0.0.1", `port=${dovecot.port}`,
        "transport_security=none", "credentials=custom", "",
        "[Outgoing]", "remember_password=false", "host=127.0.0.1", "port=1", "transport_security=none", "credentials=none", "",
      ].join("\n"),
    );
    // Geary's own secret schema; the protocol is named both ways, as releases differ.
    for (const proto of ["IMAP", "imap"]) {
      execFileSync(
        "secret-tool",
        ["store", "--label", "Geary IMAP password", "xdg:schema", "org.gnome.Geary", "proto", proto, "host", "127.0.0.1", "login", dovecot.user],
        { input: dovecot.password },
      );
    }
    const env: NodeJS.ProcessEnv = { ...baseEnv, ...xdg, GSETTINGS_BACKEND: "memory" };

    // A wide region first, to find the conversation list once it is drawn.
    const geary = new Geary(dir, binary, env, dovecot, LIST_REGION);
    log("first run: synchronising 1,000 messages");
    const session = ProbeSession.start({ probe: tools.probe, fb, region: geary.region, settleMs: 1500, command: [binary], env });
    try {
      await session.drawn(60_000);
      // Synchronised once the database stops growing.
      const data = path.join(xdg.XDG_DATA_HOME, "geary");
      let last = -1;
      let still = 0;
      const deadline = Date.now() + 120_000;
      // It may sit still for a while before the first fetch: wait for the
      // database to pass a megabyte (1,000 messages make about 2.7 MB) first.
      while (Date.now() < deadline && (still < 5 || last < 1024 * 1024)) {
        await sleep(1000);
        const size = treeSize(data);
        still = size === last ? still + 1 : 0;
        last = size;
      }
      log(`database ${Math.round(last / 1024)} KB`);
      if (last < 1024 * 1024) throw new Error(`Geary did not synchronise (database ${Math.round(last / 1024)} KB; see ${dir}/dovecot/dovecot.log)`);
      try {
        execFileSync("import", ["-window", "root", "-crop", "1400x900+0+0", path.join(dir, "first-run.png")], { env, stdio: "ignore" });
      } catch {
        // a picture for debugging only
      }
    } finally {
      await session.quit();
    }
    await sleep(500);
    cpSync(home, path.join(dir, "home-seed"), { recursive: true });
    // The maildir as the first run left it, with Dovecot's index.
    rmSync(seedMaildir, { recursive: true, force: true });
    cpSync(maildir, seedMaildir, { recursive: true });
    return new Geary(dir, binary, env, dovecot, LIST_REGION);
  }

  /** Back to the state after the first run: Geary's files and the maildir. */
  async restore(): Promise<void> {
    rmSync(this.home, { recursive: true, force: true });
    cpSync(path.join(this.dir, "home-seed"), this.home, { recursive: true });
    rmSync(this.dovecot.maildir, { recursive: true, force: true });
    cpSync(path.join(this.dir, "maildir-seed"), this.dovecot.maildir, { recursive: true });
    giveToMailUser(this.dovecot.maildir);
  }

  program(): GearyProgram {
    return {
      name: "Geary",
      command: [this.binary],
      env: this.env,
      region: this.region,
      settleMs: 600,
      marks: false,
      before: () => this.restore(),
    };
  }

  /**
   * Memory at the conversation list and after opening conversations. At its
   * default size (no window manager) Geary shows the folder list and the
   * conversation list, and a clicked conversation takes the list's place;
   * Alt+Left goes back. Each opening is timed from the click to the viewer
   * settled.
   */
  async deepRun(probe: string, fb: string, opens: number): Promise<{ memoryAfter: Memory | null; memoryInbox: Memory | null; opened: number; openMs: number[] }> {
    await this.restore();
    const session = ProbeSession.start({ probe, fb, region: this.region, settleMs: 600, command: [this.binary], env: this.env });
    const openMs: number[] = [];
    try {
      if (!(await session.drawn())) return { memoryAfter: null, memoryInbox: null, opened: 0, openMs };
      await session.sleep(1000);
      const memoryInbox = treeMemory(session.pid);
      await session.focus();
      let opened = 0;
      for (let i = 0; i < opens; i++) {
        const started = Date.now();
        await session.command(`click ${this.region[0] + 100} ${this.region[1] + 30 + (i % 6) * 83}`);
        const settled = await session.settle(300, 5000);
        if (settled !== null) {
          opened++;
          openMs.push(Date.now() - started - 300);
        }
        // The header's back button of the centred window.
        await session.command(`click ${BACK_BUTTON[0]} ${BACK_BUTTON[1]}`);
        await session.settle(300, 3000);
      }
      await session.sleep(1500);
      return { memoryAfter: treeMemory(session.pid), memoryInbox, opened, openMs };
    } finally {
      await session.quit();
    }
  }

  async stop(): Promise<void> {
    await this.dovecot.stop();
  }
}
