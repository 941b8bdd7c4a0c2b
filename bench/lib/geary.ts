// Geary, the peer: set up once against Dovecot, restored before every run.
import type { BenchMessage } from "./mailbox";
import type { Memory } from "./procs";

export class Geary {
  static async prepare(_dir: string, _mailbox: BenchMessage[], _env: NodeJS.ProcessEnv, _tools: { probe: string }, _fb: string): Promise<Geary> {
    throw new Error("not yet");
  }
  program(): any {
    return null;
  }
  async deepRun(_probe: string, _fb: string, _opens: number): Promise<{ memoryAfter: Memory | null; opened: number }> {
    return { memoryAfter: null, opened: 0 };
  }
}
