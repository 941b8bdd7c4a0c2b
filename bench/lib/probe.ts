// Drives bench/probe.c: one process that execs the program under test,
// watches the framebuffer and then presses keys on request. The program's own
// standard output (the page's console under the bench probe script) arrives
// on the same pipe; its "tarnwell-bench" lines become marks.
import { type ChildProcess, spawn } from "node:child_process";
import { createInterface } from "node:readline";

export interface Mark {
  kind: string;
  at: number;
  [key: string]: unknown;
}

export interface Drawn {
  firstMs: number;
  lastMs: number;
  changes: number;
}

export interface ProbeOptions {
  probe: string;
  fb: string;
  region: [number, number, number, number];
  settleMs: number;
  timeoutMs?: number;
  cpus?: string;
  probeCpus?: string;
  command: string[];
  env: NodeJS.ProcessEnv;
}

export class ProbeSession {
  pid = 0;
  execEpoch = 0;
  readonly marks: Mark[] = [];
  readonly output: string[] = [];
  private answers: string[] = [];
  private waiters: Array<() => void> = [];
  private exited = false;

  private constructor(private readonly child: ChildProcess) {
    const lines = createInterface({ input: child.stdout! });
    lines.on("line", (line) => this.onLine(line));
    // The page's console lines arrive on standard error.
    const errors = createInterface({ input: child.stderr! });
    errors.on("line", (line) => {
      if (process.env.BENCH_VERBOSE) process.stderr.write(line + "\n");
      if (line.includes("tarnwell-bench ")) this.onLine(line);
    });
    child.once("exit", () => {
      this.exited = true;
      this.wake();
    });
  }

  static start(options: ProbeOptions): ProbeSession {
    const args = [
      "--fb", options.fb,
      "--region", options.region.join(","),
      "--settle", String(options.settleMs),
      "--timeout", String(options.timeoutMs ?? 30_000),
      ...(options.cpus ? ["--cpus", options.cpus] : []),
      "--", ...options.command,
    ];
    const command = options.probeCpus ? ["taskset", "-c", options.probeCpus, options.probe, ...args] : [options.probe, ...args];
    const child = spawn(command[0], command.slice(1), { env: options.env, stdio: ["pipe", "pipe", "pipe"] });
    return new ProbeSession(child);
  }

  private onLine(line: string): void {
    this.output.push(line);
    const at = line.indexOf("tarnwell-bench ");
    if (at >= 0) {
      try {
        this.marks.push(JSON.parse(line.slice(at + "tarnwell-bench ".length)) as Mark);
      } catch {
        // a console line cut short
      }
    } else if (line.startsWith("launched ")) {
      const [, pid, epoch] = line.split(" ");
      this.pid = Number(pid);
      this.execEpoch = Number(epoch);
    } else if (/^(drawn|timeout|key|settled|slept|focus|clicked|error) ?/.test(line)) {
      this.answers.push(line);
    }
    this.wake();
  }

  private wake(): void {
    const waiters = this.waiters;
    this.waiters = [];
    for (const w of waiters) w();
  }

  private async until<T>(probe: () => T | undefined, timeoutMs: number, what: string): Promise<T> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const value = probe();
      if (value !== undefined) return value;
      if (this.exited) throw new Error(`probe ended while waiting for ${what}`);
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`timed out waiting for ${what}`);
      await new Promise<void>((resolve) => {
        const timer = setTimeout(resolve, Math.min(left, 1000));
        this.waiters.push(() => {
          clearTimeout(timer);
          resolve();
        });
      });
    }
  }

  private nextAnswer(timeoutMs: number, what: string): Promise<string> {
    return this.until(() => this.answers.shift(), timeoutMs, what);
  }

  async drawn(timeoutMs = 40_000): Promise<Drawn | null> {
    const line = await this.nextAnswer(timeoutMs, "the first drawing");
    if (line === "timeout") return null;
    const [, first, last, changes] = line.split(" ");
    return { firstMs: Number(first), lastMs: Number(last), changes: Number(changes) };
  }

  mark(kind: string, timeoutMs = 20_000, after = 0): Promise<Mark> {
    return this.until(() => this.marks.find((m, i) => i >= after && m.kind === kind), timeoutMs, `the page's ${kind} mark`);
  }

  markCount(): number {
    return this.marks.length;
  }

  async command(line: string, timeoutMs = 30_000): Promise<string> {
    this.child.stdin!.write(line + "\n");
    return this.nextAnswer(timeoutMs, line);
  }

  async focus(): Promise<void> {
    const answer = await this.command("focus");
    if (answer === "focus 0") throw new Error("the program's window was not found");
  }

  /** Presses a key; the time to the first change of the region, or null. */
  async keyChange(keysym: string, timeoutMs = 1000): Promise<{ pressEpoch: number; ms: number | null }> {
    const [, , press, ms] = (await this.command(`key ${keysym} change ${timeoutMs}`)).split(" ");
    return { pressEpoch: Number(press), ms: Number(ms) < 0 ? null : Number(ms) };
  }

  /** Presses a key; first and last change before the region settles. */
  async keySettle(keysym: string, settleMs = 300): Promise<{ pressEpoch: number; firstMs: number | null; lastMs: number | null }> {
    const [, , press, first, last] = (await this.command(`key ${keysym} settle ${settleMs}`)).split(" ");
    return {
      pressEpoch: Number(press),
      firstMs: Number(first) < 0 ? null : Number(first),
      lastMs: Number(last) < 0 ? null : Number(last),
    };
  }

  async settle(settleMs: number, timeoutMs = 5000): Promise<number | null> {
    const [, ms] = (await this.command(`wait-settle ${settleMs} ${timeoutMs}`, timeoutMs + 5000)).split(" ");
    return Number(ms) < 0 ? null : Number(ms);
  }

  sleep(ms: number): Promise<string> {
    return this.command(`sleep ${ms}`, ms + 5000);
  }

  async quit(): Promise<void> {
    if (this.exited) return;
    this.child.stdin!.write("quit\n");
    this.child.stdin!.end();
    await this.until(() => (this.exited ? true : undefined), 15_000, "the probe to end").catch(() => {
      this.child.kill("SIGKILL");
    });
  }
}
