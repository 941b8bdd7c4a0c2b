// A line-level IMAP client over TLS for tests: it sends exactly what it is told and hands
// back the server's lines one at a time, so tests can assert on the wire.

import tls from "node:tls";

export interface ImapConnectOptions {
  host: string;
  port: number;
  // PEM text of the CA to trust; the system store is not used.
  ca: string | Buffer;
  servername?: string;
  // Source address, e.g. another loopback address.
  localAddress?: string;
}

export function xoauth2Response(user: string, token: string): string {
  return Buffer.from(`user=${user}\x01auth=Bearer ${token}\x01\x01`, "utf8").toString("base64");
}

// "127.0.0.1:993" or "[::1]:993" as host and port.
export function splitHostPort(value: string): { host: string; port: number } {
  const match = /^\[?([^\]]+?)\]?:(\d+)$/.exec(value);
  if (!match) throw new Error(`not host:port: ${value}`);
  return { host: match[1]!, port: Number(match[2]) };
}

export class ImapTestClient {
  private buffer = "";
  private lines: string[] = [];
  private waiters: Array<() => void> = [];
  private ended = false;
  private endError: Error | null = null;
  private tagCounter = 0;

  private constructor(private readonly socket: tls.TLSSocket) {
    socket.setEncoding("latin1");
    socket.on("data", (chunk: string) => {
      this.buffer += chunk;
      let end: number;
      while ((end = this.buffer.indexOf("\r\n")) >= 0) {
        this.lines.push(this.buffer.slice(0, end));
        this.buffer = this.buffer.slice(end + 2);
      }
      this.wake();
    });
    socket.on("error", (error) => {
      this.endError = error;
      this.ended = true;
      this.wake();
    });
    socket.on("close", () => {
      this.ended = true;
      this.wake();
    });
  }

  // Connects and completes the TLS handshake; the greeting is read with nextLine().
  static connect(options: ImapConnectOptions, timeoutMs = 10_000): Promise<ImapTestClient> {
    return new Promise((resolve, reject) => {
      const socket = tls.connect({
        host: options.host,
        port: options.port,
        ca: options.ca,
        servername: options.servername ?? (/^[\d.:]+$/.test(options.host) ? undefined : options.host),
        ...(options.localAddress ? { localAddress: options.localAddress } : {}),
      } as tls.ConnectionOptions);
      const timer = setTimeout(() => {
        socket.destroy();
        reject(new Error(`TLS connect to ${options.host}:${options.port} timed out`));
      }, timeoutMs);
      socket.once("secureConnect", () => {
        clearTimeout(timer);
        resolve(new ImapTestClient(socket));
      });
      socket.once("error", (error) => {
        clearTimeout(timer);
        reject(error);
      });
    });
  }

  get isClosed(): boolean {
    return this.ended;
  }

  nextTag(): string {
    return `t${++this.tagCounter}`;
  }

  send(line: string): void {
    this.socket.write(line + "\r\n", "latin1");
  }

  // The next line from the server; rejects on time-out or when the connection ends first.
  async nextLine(timeoutMs = 10_000): Promise<string> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const line = this.lines.shift();
      if (line !== undefined) return line;
      if (this.ended) throw new Error(`connection closed${this.endError ? `: ${this.endError.message}` : ""}`);
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`no line from the server within ${timeoutMs} ms`);
      await this.waitForInput(left);
    }
  }

  // Reads lines until one matches; returns every line read, the match last.
  async readUntil(pattern: RegExp, timeoutMs = 10_000): Promise<string[]> {
    const deadline = Date.now() + timeoutMs;
    const seen: string[] = [];
    for (;;) {
      const line = await this.nextLine(Math.max(1, deadline - Date.now()));
      seen.push(line);
      if (pattern.test(line)) return seen;
    }
  }

  // Sends a tagged command and reads through its tagged answer.
  async command(text: string, timeoutMs = 10_000): Promise<{ untagged: string[]; tagged: string }> {
    const tag = this.nextTag();
    this.send(`${tag} ${text}`);
    const lines = await this.readUntil(new RegExp(`^${tag} `), timeoutMs);
    return { untagged: lines.slice(0, -1), tagged: lines[lines.length - 1]!.slice(tag.length + 1) };
  }

  // AUTHENTICATE XOAUTH2 answering the continuation, as the watcher does. A failure
  // continuation (base64 JSON) is answered with an empty line.
  async authenticate(user: string, token: string, timeoutMs = 10_000): Promise<{ tagged: string; challenges: string[] }> {
    const tag = this.nextTag();
    this.send(`${tag} AUTHENTICATE XOAUTH2`);
    const challenges: string[] = [];
    let answered = false;
    for (;;) {
      const line = await this.nextLine(timeoutMs);
      if (line.startsWith(`${tag} `)) return { tagged: line.slice(tag.length + 1), challenges };
      if (line.startsWith("+")) {
        challenges.push(line.slice(1).trim());
        this.send(answered ? "" : xoauth2Response(user, token));
        answered = true;
      }
    }
  }

  // Waits until the server closes the connection.
  async closed(timeoutMs = 10_000): Promise<void> {
    const deadline = Date.now() + timeoutMs;
    while (!this.ended) {
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`connection still open after ${timeoutMs} ms`);
      await this.waitForInput(left);
    }
  }

  close(): void {
    this.socket.destroy();
  }

  private waitForInput(timeoutMs: number): Promise<void> {
    return new Promise((resolve) => {
      const timer = setTimeout(done, timeoutMs);
      const self = this;
      function done() {
        clearTimeout(timer);
        self.waiters = self.waiters.filter((w) => w !== done);
        resolve();
      }
      this.waiters.push(done);
    });
  }

  private wake(): void {
    for (const w of [...this.waiters]) w();
  }
}
