// @vitest-environment node
// The real-peer rig end to end: scripts/with-rig runs a probe that hands its environment
// back and waits; the tests use the rig's keyring, Dovecot, fake Google and test browser
// through that environment, then end the probe and check the teardown.

import { type ChildProcess, execFile, spawn } from "node:child_process";
import { type BigIntStats, existsSync, readFileSync, statSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { ImapTestClient, splitHostPort } from "./imap-client";

const run = promisify(execFile);
const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const withRig = join(root, "scripts", "with-rig");
const rigDeliver = join(root, "scripts", "rig-deliver");

// Prints the environment as one JSON line, then lives until standard input closes and exits
// with the status named by its argument.
const PROBE = `process.stdout.write(JSON.stringify(process.env) + "\\n");
process.stdin.resume();
process.stdin.on("end", () => process.exit(Number(process.argv[1])));`;
const PROBE_STATUS = 7;

let rig: ChildProcess;
let rigEnv: Record<string, string>;
let rigExit: Promise<number | null>;
let rigStderr = "";

beforeAll(async () => {
  rig = spawn(withRig, ["node", "-e", PROBE, String(PROBE_STATUS)], { cwd: root, stdio: ["pipe", "pipe", "pipe"] });
  rig.stderr!.on("data", (d: Buffer) => (rigStderr += d.toString()));
  rigExit = new Promise((resolve) => rig.on("exit", (code) => resolve(code)));
  const firstLine = await new Promise<string>((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`the rig did not start:\n${rigStderr}`)), 90_000);
    rig.stdout!.on("data", (d: Buffer) => {
      out += d.toString();
      const end = out.indexOf("\n");
      if (end >= 0) {
        clearTimeout(timer);
        resolve(out.slice(0, end));
      }
    });
    rig.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`the rig ended with ${code} before the command ran:\n${rigStderr}`));
    });
  });
  rigEnv = JSON.parse(firstLine) as Record<string, string>;
}, 120_000);

afterAll(async () => {
  if (rig && rig.exitCode === null) {
    rig.stdin!.end();
    await Promise.race([rigExit, new Promise((r) => setTimeout(r, 30_000))]);
    if (rig.exitCode === null) rig.kill("SIGKILL");
  }
});

// Runs a program inside the rig's environment.
function inRig(file: string, args: string[], input?: string): Promise<{ stdout: string; stderr: string }> {
  const child = run(file, args, { env: rigEnv, cwd: root, timeout: 30_000 });
  if (input !== undefined) {
    child.child.stdin!.end(input);
  }
  return child;
}

async function control<T>(method: string, path: string, body?: unknown): Promise<T> {
  const res = await fetch(rigEnv["TARNWELL_FAKE_CONTROL"] + path, {
    method,
    headers: { "Content-Type": "application/json" },
    ...(body !== undefined ? { body: JSON.stringify(body) } : {}),
  });
  const value = (await res.json()) as T;
  if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${JSON.stringify(value)}`);
  return value;
}

async function issueToken(): Promise<string> {
  return (await control<{ access_token: string }>("POST", "/tokens", {})).access_token;
}

// Dovecot slows down an address after failed logins, so connections that are meant to
// fail come from addresses of their own.
async function connect(hostPort: string, localAddress?: string): Promise<ImapTestClient> {
  const { host, port } = splitHostPort(hostPort);
  return ImapTestClient.connect({ host, port, ca: readFileSync(rigEnv["SSL_CERT_FILE"]!), ...(localAddress ? { localAddress } : {}) });
}

async function waitFor<T>(what: string, probe: () => T | undefined | Promise<T | undefined>, timeoutMs = 15_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

describe("rig environment", () => {
  it("exports every variable tests rely on", () => {
    for (const name of [
      "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "SSL_CERT_FILE", "TARNWELL_AUTH_BASE", "TARNWELL_TOKEN_BASE",
      "TARNWELL_GMAIL_BASE", "TARNWELL_USERINFO_BASE", "TARNWELL_IMAP_HOST", "TARNWELL_CLIENT_ID",
      "TARNWELL_CLIENT_SECRET", "TARNWELL_FAKE_CONTROL", "TARNWELL_FAKE_EMAIL", "TARNWELL_TEST_BROWSER_LOG",
      "TARNWELL_TEST_NOTIFICATIONS_LOG",
      "TARNWELL_DOVECOT_IMAP", "TARNWELL_DOVECOT_MAILDIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR",
    ]) {
      expect(rigEnv[name], name).toBeTruthy();
    }
    expect(rigEnv["TARNWELL_IMAP_HOST"]).toMatch(/^127\.0\.0\.1:\d+$/);
    expect(rigEnv["TARNWELL_DOVECOT_IMAP"]).toMatch(/^127\.0\.0\.1:\d+$/);
    expect(rigEnv["DBUS_SESSION_BUS_ADDRESS"]).toContain(rigEnv["XDG_RUNTIME_DIR"]!);
  });
});

describe("rig keyring", () => {
  it("stores a secret in the default collection and reads it back through the daemon", async () => {
    const attrs = ["service", "com.example.rig-test", "account", "probe"];
    await inRig("secret-tool", ["store", "--label=Rig probe", ...attrs], "s3cret value\u00e9");
    expect((await inRig("secret-tool", ["lookup", ...attrs])).stdout).toBe("s3cret value\u00e9");
    const { stdout } = await inRig("gdbus", [
      "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets",
      "--method", "org.freedesktop.Secret.Service.SearchItems", "{'service': 'com.example.rig-test'}",
    ]);
    // Unlocked and in the login collection that the default alias points at.
    expect(stdout).toMatch(/^\(\[objectpath '\/org\/freedesktop\/secrets\/collection\/login\/\d+'\], (@ao )?\[\]\)/);
    await inRig("secret-tool", ["clear", ...attrs]);
    expect((await inRig("secret-tool", ["lookup", ...attrs]).catch((e: { stdout: string }) => e)).stdout).toBe("");
  });
});

describe("rig Dovecot", () => {
  it("accepts XOAUTH2 with a token the fake issued and refuses it once revoked", async () => {
    const email = rigEnv["TARNWELL_FAKE_EMAIL"]!;
    const token = await issueToken();
    const good = await connect(rigEnv["TARNWELL_DOVECOT_IMAP"]!);
    expect(await good.nextLine()).toMatch(/^\* OK .*AUTH=XOAUTH2/);
    expect((await good.authenticate(email, token)).tagged).toMatch(/^OK /);
    expect((await good.command("SELECT INBOX")).tagged).toMatch(/^OK \[READ-WRITE\]/);
    good.close();

    const otherUser = await connect(rigEnv["TARNWELL_DOVECOT_IMAP"]!, "127.0.0.2");
    await otherUser.nextLine();
    expect((await otherUser.authenticate("eve@example.com", token)).tagged).toMatch(/^NO \[AUTHENTICATIONFAILED\]/);
    otherUser.close();

    await control("POST", "/tokens/revoke", { token });
    const revoked = await connect(rigEnv["TARNWELL_DOVECOT_IMAP"]!, "127.0.0.3");
    await revoked.nextLine();
    const { tagged, challenges } = await revoked.authenticate(email, token);
    expect(tagged).toMatch(/^NO \[AUTHENTICATIONFAILED\]/);
    expect(JSON.parse(Buffer.from(challenges[challenges.length - 1]!, "base64").toString())).toMatchObject({ status: "401" });
    revoked.close();
  }, 60_000);

  it("wakes an IDLE client when a message is delivered into the maildir", async () => {
    const client = await connect(rigEnv["TARNWELL_DOVECOT_IMAP"]!);
    await client.nextLine();
    expect((await client.authenticate(rigEnv["TARNWELL_FAKE_EMAIL"]!, await issueToken())).tagged).toMatch(/^OK /);
    const select = await client.command("SELECT INBOX");
    const before = Number(/^\* (\d+) EXISTS$/.exec(select.untagged.find((l) => / EXISTS$/.test(l))!)![1]);
    client.send("i1 IDLE");
    expect(await client.nextLine()).toMatch(/^\+ /);
    const { stdout } = await inRig(rigDeliver, ["--subject", "Rig wake-up"]);
    expect(existsSync(stdout.trim())).toBe(true);
    const lines = await client.readUntil(/^\* \d+ EXISTS$/, 15_000);
    expect(lines[lines.length - 1]).toBe(`* ${before + 1} EXISTS`);
    client.send("DONE");
    await client.readUntil(/^i1 OK/);
    const fetched = await client.command(`FETCH ${before + 1} (BODY.PEEK[HEADER.FIELDS (SUBJECT)])`);
    expect(fetched.untagged.join("\n")).toContain("Subject: Rig wake-up");
    client.close();
  }, 60_000);
});

describe("rig fake Google IMAP", () => {
  async function idleOnFake(): Promise<{ client: ImapTestClient; count: number }> {
    const client = await connect(rigEnv["TARNWELL_IMAP_HOST"]!);
    expect(await client.nextLine()).toMatch(/^\* OK Gimap ready/);
    expect((await client.authenticate(rigEnv["TARNWELL_FAKE_EMAIL"]!, await issueToken())).tagged).toMatch(/^OK /);
    const select = await client.command("SELECT INBOX");
    const count = Number(/^\* (\d+) EXISTS$/.exec(select.untagged.find((l) => / EXISTS$/.test(l))!)![1]);
    client.send("i1 IDLE");
    expect(await client.nextLine()).toBe("+ idling");
    return { client, count };
  }

  it("reports EXISTS within a second of a delivery through the control API", async () => {
    const { client, count } = await idleOnFake();
    await control("POST", "/imap/wait-idling", { count: 1 });
    await control("POST", "/messages", { from: "Grace <grace@example.org>", subject: "Fresh", text: "Hello" });
    expect(await client.nextLine(1000)).toBe(`* ${count + 1} EXISTS`);
    client.close();
  });

  it.each([
    ["bad-greeting", { endpoint: "imap", kind: "bad-greeting" }],
    ["refuse-auth", { endpoint: "imap", kind: "refuse-auth" }],
    ["cut-while-idling", { endpoint: "imap", kind: "cut-while-idling" }],
    ["silence", { endpoint: "imap", kind: "silence" }],
  ])("fault %s set through the control API is seen on the wire", async (kind, spec) => {
    await control("POST", "/faults", spec);
    const client = await connect(rigEnv["TARNWELL_IMAP_HOST"]!);
    try {
      if (kind === "bad-greeting") {
        expect(await client.nextLine()).toMatch(/^\* BYE /);
        await client.closed();
      } else if (kind === "silence") {
        await expect(client.nextLine(700)).rejects.toThrow(/no line/);
      } else {
        expect(await client.nextLine()).toMatch(/^\* OK Gimap ready/);
        const auth = await client.authenticate(rigEnv["TARNWELL_FAKE_EMAIL"]!, await issueToken());
        if (kind === "refuse-auth") {
          expect(auth.tagged).toBe("NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)");
        } else {
          await client.command("SELECT INBOX");
          client.send("i1 IDLE");
          expect(await client.nextLine()).toBe("+ idling");
          await client.closed();
        }
      }
    } finally {
      client.close();
    }
    expect((await control<unknown[]>("GET", "/faults")).length).toBe(0);
  });

  it("logs the client's IMAP commands in the request log", async () => {
    const since = Math.max(0, ...(await control<Array<{ seq: number }>>("GET", "/requests")).map((e) => e.seq));
    const { client } = await idleOnFake();
    client.send("DONE");
    await client.nextLine();
    const entries = await control<Array<{ endpoint: string; body: string }>>("GET", `/requests?endpoint=imap&since=${since}`);
    expect(entries.map((e) => e.endpoint)).toEqual(["imap.authenticate", "imap.continuation", "imap.select", "imap.idle", "imap.done"]);
    client.close();
  });
});

describe("rig test browser", () => {
  function listen(): Promise<{ port: number; hits: string[]; close: () => void }> {
    const hits: string[] = [];
    const server = http.createServer((req, res) => {
      hits.push(req.url ?? "");
      res.writeHead(200, { "Content-Type": "text/html" });
      res.end("<p>Signed in</p>");
    });
    return new Promise((resolve) => {
      server.listen(0, "127.0.0.1", () => {
        resolve({ port: (server.address() as net.AddressInfo).port, hits, close: () => server.close() });
      });
    });
  }

  function authorizationUrl(redirect: string): string {
    const q = new URLSearchParams({
      client_id: rigEnv["TARNWELL_CLIENT_ID"]!,
      redirect_uri: redirect,
      response_type: "code",
      scope: "https://mail.google.com/ openid email profile",
      code_challenge: "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM",
      code_challenge_method: "S256",
      access_type: "offline",
      state: "st4te",
    });
    return `${rigEnv["TARNWELL_AUTH_BASE"]}/o/oauth2/v2/auth?${q}`;
  }

  function browserLog(): string[] {
    return readFileSync(rigEnv["TARNWELL_TEST_BROWSER_LOG"]!, "utf8").split("\n").filter(Boolean);
  }

  it("is GIO's default for http, https and mailto", async () => {
    for (const scheme of ["http", "https", "mailto"]) {
      const { stdout } = await inRig("gio", ["mime", `x-scheme-handler/${scheme}`]);
      expect(stdout).toMatch(/Default application for .*: tarnwell-test-browser\.desktop/);
    }
  });

  it.each([
    ["consents automatically", "allow"],
    ["presses Allow on the consent page", "page"],
  ])("follows an authorization URL to the loopback listener: %s", async (_name, mode) => {
    await control("POST", "/consent", { mode });
    const listener = await listen();
    try {
      const url = authorizationUrl(`http://127.0.0.1:${listener.port}`);
      await inRig("gio", ["open", url]);
      const hit = await waitFor("the redirect", () => listener.hits[0]);
      const query = new URLSearchParams(hit.replace(/^\/\?/, ""));
      expect(query.get("state")).toBe("st4te");
      expect(query.get("code")).toMatch(/^4\//);
      expect(browserLog()).toContain(url);
    } finally {
      listener.close();
      await control("POST", "/consent", { mode: "allow" });
    }
  });

  it.each(["https://example.org/unsubscribe?u=1", "mailto:unsubscribe@example.org?subject=unsubscribe"])("only records %s", async (url) => {
    await inRig("gio", ["open", url]);
    await waitFor("the log line", () => (browserLog().includes(url) ? true : undefined));
  });
});

describe("rig notification service", () => {
  // A GApplication like the app's (an id, no unique name on the bus) that sends one
  // notification whose click runs app.open-thread, then prints what the click passed.
  const SENDER = `
import sys
from gi.repository import Gio, GLib
app = Gio.Application(application_id="org.tarnwell.RigProbe", flags=Gio.ApplicationFlags.NON_UNIQUE)
def opened(_action, target):
    print("opened " + target.get_string(), flush=True)
    app.quit()
action = Gio.SimpleAction.new("open-thread", GLib.VariantType.new("s"))
action.connect("activate", opened)
app.add_action(action)
def activate(_app):
    app.hold()
    note = Gio.Notification.new("Ada Lovelace")
    note.set_body("Tea <at> 4 & later")
    note.set_default_action_and_target("app.open-thread", GLib.Variant("s", "t1"))
    app.send_notification("new-mail", note)
    print("sent", flush=True)
app.connect("activate", activate)
GLib.timeout_add_seconds(20, app.quit)
app.run(None)
`;

  function records(): Array<Record<string, unknown>> {
    const log = readFileSync(rigEnv["TARNWELL_TEST_NOTIFICATIONS_LOG"]!, "utf8");
    return log.split("\n").filter((line) => line !== "").map((line) => JSON.parse(line) as Record<string, unknown>);
  }

  it("records GNotification's Notify call and activates its default action like a click", async () => {
    const child = spawn("/usr/bin/python3", ["-c", SENDER], { env: rigEnv, cwd: root, stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    child.stdout!.on("data", (d: Buffer) => (out += d.toString()));
    const exited = new Promise<number | null>((resolve) => child.on("exit", (code) => resolve(code)));
    try {
      await waitFor("the notification", () => (out.includes("sent") ? true : undefined));
      const record = await waitFor("the record", () => records().find((r) => r["summary"] === "Ada Lovelace"));
      expect(record["body"]).toBe("Tea <at> 4 & later");
      expect(record["actions"]).toEqual({ default: "" });
      expect((record["hints"] as Record<string, unknown>)["desktop-entry"]).toBe("org.tarnwell.RigProbe");

      await inRig("gdbus", ["call", "--session", "--dest", "org.freedesktop.Notifications",
        "--object-path", "/org/freedesktop/Notifications", "--method", "org.tarnwell.RigNotifications.Activate",
        String(record["id"]), "default"]);
      await waitFor("the action", () => (out.includes("opened t1") ? true : undefined));
      expect(await exited).toBe(0);
    } finally {
      child.kill();
    }
  }, 30_000);

  it("refuses to activate a notification it never showed", async () => {
    await expect(inRig("gdbus", ["call", "--session", "--dest", "org.freedesktop.Notifications",
      "--object-path", "/org/freedesktop/Notifications", "--method", "org.tarnwell.RigNotifications.Activate",
      "4242", "default"])).rejects.toThrow(/no notification 4242/);
  });
});

describe("rig teardown", () => {
  it("passes the command's status through and stops everything", async () => {
    const rigDir = rigEnv["TARNWELL_RIG_DIR"]!;
    const ports = [rigEnv["TARNWELL_DOVECOT_IMAP"]!, rigEnv["TARNWELL_IMAP_HOST"]!, rigEnv["TARNWELL_FAKE_CONTROL"]!.replace(/^http:\/\//, "")];
    const xSocket = `/tmp/.X11-unix/X${rigEnv["DISPLAY"]!.replace(/^:/, "")}`;
    // Another rig on the machine may take the display number the moment ours frees it, so
    // the rig's socket is known by its inode and birth time, not by its name alone.
    const socketOf = (stats: BigIntStats | undefined) => (stats ? `${stats.ino}@${stats.birthtimeNs}` : "gone");
    const ours = socketOf(statSync(xSocket, { bigint: true }));
    rig.stdin!.end();
    expect(await rigExit).toBe(PROBE_STATUS);
    expect(existsSync(rigDir)).toBe(false);
    expect(socketOf(statSync(xSocket, { bigint: true, throwIfNoEntry: false })), "the rig's X socket").not.toBe(ours);
    for (const hp of ports) {
      const { host, port } = splitHostPort(hp);
      const refused = await new Promise<boolean>((resolve) => {
        const s = net.connect(port, host);
        s.once("connect", () => {
          s.destroy();
          resolve(false);
        });
        s.once("error", () => resolve(true));
      });
      expect(refused, hp).toBe(true);
    }
  }, 60_000);
});
