// Fault injection and the request log: what tests use to make the fake misbehave on purpose
// and to see exactly what a client sent.

// HTTP kinds: "status" (answer with status, body, headers), "garbage" (200 with a body that is
// not what was asked for), "delay" (wait, then answer normally), "drop" (close the connection
// without an answer). The body kinds do the request (a change is made) and break its answer:
// "cut" (the status, the headers and half the body, then the connection is reset), "stall"
// (the same, then nothing more until the client gives up), "truncate" (half the body as a
// complete answer: well-formed HTTP, unreadable JSON). "slow-upload" takes the request's body
// in at `bytesPerSecond`, then answers normally. The IMAP face defines kinds of its own under
// the endpoint "imap".
export interface FaultSpec {
  endpoint: string;
  kind: string;
  count?: number;
  status?: number;
  body?: unknown;
  headers?: Record<string, string>;
  delayMs?: number;
  bytesPerSecond?: number;
}

export interface Fault extends Required<Pick<FaultSpec, "endpoint" | "kind">> {
  id: number;
  remaining: number;
  status?: number;
  body?: unknown;
  headers?: Record<string, string>;
  delayMs?: number;
  bytesPerSecond?: number;
}

export const SLOW_UPLOAD_KIND = "slow-upload";
export const BODY_FAULT_KINDS = ["cut", "stall", "truncate"];
export const HTTP_FAULT_KINDS = ["status", "garbage", "delay", "drop", ...BODY_FAULT_KINDS];

// Endpoint names are dotted: a fault for "gmail" hits every Gmail call, one for
// "gmail.threads.get" only that method; "*" hits everything.
export function endpointMatches(pattern: string, endpoint: string): boolean {
  return pattern === "*" || pattern === endpoint || endpoint.startsWith(pattern + ".");
}

export class FaultRegistry {
  private faults: Fault[] = [];
  private nextId = 1;

  add(spec: FaultSpec): Fault {
    if (!spec.endpoint || !spec.kind) throw new Error("endpoint and kind are required");
    const fault: Fault = {
      id: this.nextId++,
      endpoint: spec.endpoint,
      kind: spec.kind,
      remaining: spec.count ?? 1,
      ...(spec.status !== undefined ? { status: spec.status } : {}),
      ...(spec.body !== undefined ? { body: spec.body } : {}),
      ...(spec.headers ? { headers: spec.headers } : {}),
      ...(spec.delayMs !== undefined ? { delayMs: spec.delayMs } : {}),
      ...(spec.bytesPerSecond !== undefined ? { bytesPerSecond: spec.bytesPerSecond } : {}),
    };
    this.faults.push(fault);
    return fault;
  }

  // Takes one use of the first fault that applies, if any.
  take(endpoint: string, kinds?: string[]): Fault | null {
    const fault = this.faults.find(
      (f) => f.remaining > 0 && endpointMatches(f.endpoint, endpoint) && (!kinds || kinds.includes(f.kind)),
    );
    if (!fault) return null;
    fault.remaining -= 1;
    if (fault.remaining <= 0) this.faults = this.faults.filter((f) => f !== fault);
    return { ...fault };
  }

  list(): Fault[] {
    return this.faults.map((f) => ({ ...f }));
  }

  clear(): void {
    this.faults = [];
  }
}

export interface LoggedRequest {
  seq: number;
  at: number;
  method: string;
  path: string;
  // The query as sent, without "?", so tests can check parameter order.
  query: string;
  headers: Record<string, string>;
  body: string;
  endpoint: string;
  status?: number;
  fault?: string;
  // For a part of a batch: the seq of the batch request that carried it.
  batch?: number;
}

export class RequestLog {
  private entries: LoggedRequest[] = [];
  private nextSeq = 1;

  add(entry: Omit<LoggedRequest, "seq" | "at">): LoggedRequest {
    const full: LoggedRequest = { seq: this.nextSeq++, at: Date.now(), ...entry };
    this.entries.push(full);
    return full;
  }

  list(filter: { endpoint?: string; since?: number } = {}): LoggedRequest[] {
    return this.entries.filter(
      (e) =>
        (filter.since === undefined || e.seq > filter.since) &&
        (filter.endpoint === undefined || endpointMatches(filter.endpoint, e.endpoint)),
    );
  }

  clear(): void {
    this.entries = [];
  }
}
