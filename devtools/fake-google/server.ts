// The fake's HTTP faces on one loopback port (OAuth, Gmail REST, batch, userinfo, pictures)
// and the control API on a second port that only tests and scripts talk to.

import http from "node:http";
import type { AddressInfo } from "node:net";
import { sendBroken } from "./brokenAnswer";
import { BATCH_LIMIT, parseBatch, renderBatch, tooManyParts, unreadableBatch } from "./batch";
import { BODY_FAULT_KINDS, type Fault, FaultRegistry, HTTP_FAULT_KINDS, RequestLog, SLOW_UPLOAD_KIND, endpointMatches } from "./faults";
import { type ApiRequest, type ApiResponse, GmailApi, gmailEndpoint, googleError, jsonResponse, messageResource } from "./gmail";
import { PIXEL_GIF, avatarPng, bannerPng } from "./images";
import { piecesLength, writePieces } from "./jsonAnswer";
import { type DeliverInput, Mailbox, MailboxError, imapFlags } from "./mailbox";
import { base64UrlDecode } from "./mime";
import { type ConsentMode, OAuthFaces } from "./oauth";
import { TokenRegistry } from "./tokens";

export const DEFAULT_CLIENT_ID = "tarnwell-test-client.apps.googleusercontent.com";
export const DEFAULT_CLIENT_SECRET = "tarnwell-test-secret";
export const DEFAULT_EMAIL = "robin.ashdown@example.com";
export const DEFAULT_NAME = "Robin Ashdown";

export type Seed = (mailbox: Mailbox, context: { assetBase: string; now: number }) => void;

export interface FakeGoogleOptions {
  host?: string;
  port?: number;
  controlPort?: number;
  clientId?: string;
  clientSecret?: string;
  email?: string;
  name?: string;
  consent?: ConsentMode;
  latencyMs?: number;
  tokenLifetimeSeconds?: number;
  seed?: Seed;
  now?: () => number;
}

export type ControlHandler = (request: { params: string[]; query: URLSearchParams; body: unknown }) => unknown | Promise<unknown>;

export class ControlError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

function flattenHeaders(headers: http.IncomingHttpHeaders): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(headers)) if (v !== undefined) out[k] = Array.isArray(v) ? v.join(", ") : v;
  return out;
}

// With a rate, the body is taken in no faster than that, as a slow uplink
// delivers it: the client's socket fills and its upload slows down.
function readBody(req: http.IncomingMessage, bytesPerSecond = 0): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => {
      chunks.push(c);
      if (bytesPerSecond <= 0) return;
      req.pause();
      setTimeout(() => req.resume(), (c.length * 1000) / bytesPerSecond);
    });
    req.on("end", () => resolve(Buffer.concat(chunks)));
    req.on("error", reject);
  });
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// A body that is neither what was asked for nor valid JSON.
const GARBAGE = "<html>\u0000\u00ff garbage {\"id\": \u0001 not json";

function faceEndpoint(method: string, path: string): string {
  if (/^\/o\/oauth2(\/v2)?\/auth$/.test(path)) return "auth";
  if (path === "/o/oauth2/v2/auth/consent") return "auth.consent";
  if (path === "/token" || path === "/o/oauth2/token") return "token";
  if (/^\/(oauth2\/v[13]\/)?tokeninfo$/.test(path)) return "tokeninfo";
  if (path === "/revoke" || path === "/o/oauth2/revoke") return "revoke";
  if (/^\/(oauth2\/v[23]|v1)\/userinfo$/.test(path)) return "userinfo";
  if (path.startsWith("/avatar/")) return "picture";
  if (path.startsWith("/demo-assets/")) return path.includes("/pixel") ? "assets.pixel" : "assets.image";
  if (path === "/batch/gmail/v1" || path === "/batch") return "batch";
  return gmailEndpoint(method, path) ?? "unknown";
}

/** The endpoint a CORS preflight asks for: its requested method on its path. */
function preflightedEndpoint(req: http.IncomingMessage, url: URL): string {
  const requested = req.headers["access-control-request-method"];
  return faceEndpoint(typeof requested === "string" ? requested.toUpperCase() : "GET", url.pathname);
}

const IDLE_CONNECTION_MS = 4 * 60_000;

export class FakeGoogleServer {
  readonly mailbox: Mailbox;
  readonly tokens: TokenRegistry;
  readonly faults = new FaultRegistry();
  readonly log = new RequestLog();
  readonly oauth: OAuthFaces;
  readonly gmail: GmailApi;
  private readonly options: FakeGoogleOptions;
  private readonly now: () => number;
  private latency = new Map<string, number>();
  // A client that goes away mid-request must not take the whole fake down with it.
  private faceServer = http.createServer((req, res) => this.onFace(req, res).catch(() => res.destroy()));
  private controlServer = http.createServer((req, res) => this.onControl(req, res).catch(() => res.destroy()));
  private controlRoutes: Array<{ method: string; pattern: RegExp; handler: ControlHandler }> = [];
  private resetHooks: Array<() => void> = [];
  private base = "";
  private controlBase = "";

  constructor(options: FakeGoogleOptions = {}) {
    this.options = options;
    this.now = options.now ?? Date.now;
    const email = options.email ?? DEFAULT_EMAIL;
    const name = options.name ?? DEFAULT_NAME;
    this.mailbox = new Mailbox({ email, name, now: this.now });
    this.tokens = new TokenRegistry({
      clientId: options.clientId ?? DEFAULT_CLIENT_ID,
      clientSecret: options.clientSecret ?? DEFAULT_CLIENT_SECRET,
      email,
      name,
      now: this.now,
      ...(options.tokenLifetimeSeconds !== undefined ? { accessTokenLifetimeSeconds: options.tokenLifetimeSeconds } : {}),
    });
    this.oauth = new OAuthFaces(this.tokens, options.consent ?? "allow", () => this.base);
    this.gmail = new GmailApi(this.mailbox, this.tokens, this.now);
    if (options.latencyMs) this.latency.set("*", options.latencyMs);
    this.installControlRoutes();
  }

  get publicBase(): string {
    return this.base;
  }

  get controlUrl(): string {
    return this.controlBase;
  }

  async start(): Promise<{ base: string; control: string }> {
    const host = this.options.host ?? "127.0.0.1";
    const listen = (server: http.Server, port: number) =>
      new Promise<number>((resolve, reject) => {
        server.once("error", reject);
        server.listen(port, host, () => resolve((server.address() as AddressInfo).port));
      });
    // Idle connections stay open for minutes, as Google's front ends keep them. With
    // Node's 5 s a client whose event loop was busy for a few seconds (a test building
    // a 25 MB file, a loaded machine) reused a connection the server had just closed,
    // and its request failed with "other side closed". stop() closes them all.
    for (const server of [this.faceServer, this.controlServer]) server.keepAliveTimeout = IDLE_CONNECTION_MS;
    const facePort = await listen(this.faceServer, this.options.port ?? 0);
    const controlPort = await listen(this.controlServer, this.options.controlPort ?? 0);
    this.base = `http://${host}:${facePort}`;
    this.controlBase = `http://${host}:${controlPort}`;
    this.seed();
    return { base: this.base, control: this.controlBase };
  }

  async stop(): Promise<void> {
    const close = (server: http.Server) =>
      new Promise<void>((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      });
    await Promise.all([close(this.faceServer), close(this.controlServer)]);
  }

  // Back to the state right after start: seeded mailbox, no tokens, faults, log or latency.
  reset(): void {
    this.mailbox.batch(() => {
      this.mailbox.clear();
      this.seed();
    });
    this.tokens.reset();
    this.faults.clear();
    this.log.clear();
    this.latency.clear();
    if (this.options.latencyMs) this.latency.set("*", this.options.latencyMs);
    this.oauth.reset(this.options.consent ?? "allow");
    for (const hook of this.resetHooks) hook();
  }

  onReset(hook: () => void): void {
    this.resetHooks.push(hook);
  }

  // Lets other faces (the IMAP one) add control calls of their own.
  addControlRoute(method: string, pattern: RegExp, handler: ControlHandler): void {
    this.controlRoutes.unshift({ method, pattern, handler });
  }

  setLatency(ms: number, endpoint = "*"): void {
    if (ms > 0) this.latency.set(endpoint, ms);
    else this.latency.delete(endpoint);
  }

  private seed(): void {
    this.options.seed?.(this.mailbox, { assetBase: `${this.base}/demo-assets`, now: this.now() });
  }

  private latencyFor(endpoint: string): number {
    let ms = 0;
    for (const [pattern, value] of this.latency) if (endpointMatches(pattern, endpoint)) ms = Math.max(ms, value);
    return ms;
  }

  private corsHeaders(req: http.IncomingMessage): Record<string, string> {
    const origin = req.headers.origin;
    if (!origin) return {};
    // Google's APIs answer CORS for any origin; the page's is tarnwell://localhost.
    return { "Access-Control-Allow-Origin": origin, Vary: "Origin", "Access-Control-Expose-Headers": "Content-Type, Content-Length, Date" };
  }

  private async onFace(req: http.IncomingMessage, res: http.ServerResponse): Promise<void> {
    const url = new URL(req.url ?? "/", "http://fake.invalid");
    const method = (req.method ?? "GET").toUpperCase();
    const headers = flattenHeaders(req.headers);
    const endpoint = method === "OPTIONS" ? "preflight" : faceEndpoint(method, url.pathname);
    const slowUpload = method === "OPTIONS" ? null : this.faults.take(endpoint, [SLOW_UPLOAD_KIND]);
    const body = await readBody(req, slowUpload?.bytesPerSecond ?? 0);
    const entry = this.log.add({
      method,
      path: url.pathname,
      query: url.search.replace(/^\?/, ""),
      headers,
      body: body.toString("utf8"),
      endpoint,
      ...(slowUpload ? { fault: slowUpload.kind } : {}),
    });
    const cors = this.corsHeaders(req);
    // A preflight is a round trip of its own on a real network: it waits as
    // long as the request it asks for (or as the "preflight" endpoint's own).
    const latency = method === "OPTIONS" ? Math.max(this.latencyFor(endpoint), this.latencyFor(preflightedEndpoint(req, url))) : this.latencyFor(endpoint);
    if (latency > 0) await sleep(latency);
    const send = (r: ApiResponse) => {
      entry.status = r.status;
      if (r.pieces) {
        res.writeHead(r.status, { ...r.headers, ...cors, "Content-Length": String(piecesLength(r.pieces)) });
        return writePieces(res, r.pieces);
      }
      const payload = typeof r.body === "string" ? Buffer.from(r.body, "utf8") : r.body;
      res.writeHead(r.status, { ...r.headers, ...cors, "Content-Length": String(payload.length) });
      res.end(payload);
    };
    if (method === "OPTIONS") {
      send({
        status: 200,
        headers: {
          "Access-Control-Allow-Methods": "GET, POST, PUT, PATCH, DELETE, OPTIONS",
          "Access-Control-Allow-Headers": req.headers["access-control-request-headers"] ?? "Authorization, Content-Type",
          "Access-Control-Max-Age": "3600",
        },
        body: "",
      });
      return;
    }
    const fault = this.faults.take(endpoint, HTTP_FAULT_KINDS);
    if (fault) {
      entry.fault = fault.kind;
      if (fault.kind === "drop") {
        entry.status = 0;
        req.socket.destroy();
        return;
      }
      // "delay" answers normally after its wait; a status fault with a delayMs is a slow refusal.
      if (fault.kind === "delay") await sleep(fault.delayMs ?? 1000);
      else if (fault.delayMs !== undefined) await sleep(fault.delayMs);
      const faulted = this.faultResponse(fault);
      if (faulted) {
        send(faulted);
        return;
      }
    }
    const request: ApiRequest = { method, path: url.pathname, query: url.search.replace(/^\?/, ""), headers, body };
    let answer: ApiResponse;
    try {
      answer = await this.route(endpoint, request, entry.seq);
    } catch (e) {
      answer = googleError(500, `Internal error: ${(e as Error).message}`);
    }
    if (fault && BODY_FAULT_KINDS.includes(fault.kind)) {
      entry.status = answer.status;
      sendBroken(res, req.socket, fault.kind, answer, cors);
      return;
    }
    send(answer);
  }

  private faultResponse(fault: Fault): ApiResponse | null {
    if (BODY_FAULT_KINDS.includes(fault.kind)) return null;
    if (fault.kind === "status") {
      const status = fault.status ?? 500;
      if (fault.body === undefined) return { ...googleError(status, "Injected failure"), headers: { "Content-Type": "application/json; charset=UTF-8", ...fault.headers } };
      const text = typeof fault.body === "string" ? fault.body : JSON.stringify(fault.body);
      return { status, headers: { "Content-Type": typeof fault.body === "string" ? "text/plain; charset=utf-8" : "application/json; charset=UTF-8", ...fault.headers }, body: text };
    }
    if (fault.kind === "garbage") return { status: 200, headers: { "Content-Type": "application/json; charset=UTF-8", ...fault.headers }, body: GARBAGE };
    return null;
  }

  private async route(endpoint: string, req: ApiRequest, seq: number): Promise<ApiResponse> {
    if (endpoint === "auth") return this.oauth.authorize(req);
    if (endpoint === "auth.consent") return this.oauth.consent(req);
    if (endpoint === "token") return this.oauth.token(req);
    if (endpoint === "tokeninfo") return this.oauth.tokeninfo(req);
    if (endpoint === "revoke") return this.oauth.revoke(req);
    if (endpoint === "userinfo") return this.oauth.userinfo(req);
    if (endpoint === "picture") return { status: 200, headers: { "Content-Type": "image/png", "Cache-Control": "public, max-age=86400" }, body: avatarPng(this.tokens.name) };
    if (endpoint === "assets.pixel") return { status: 200, headers: { "Content-Type": "image/gif", "Cache-Control": "no-store" }, body: PIXEL_GIF };
    if (endpoint === "assets.image") {
      const name = req.path.replace(/^\/demo-assets\//, "").replace(/\.png$/, "");
      return { status: 200, headers: { "Content-Type": "image/png", "Cache-Control": "public, max-age=86400" }, body: bannerPng(name) };
    }
    if (endpoint === "batch") return this.batch(req, seq);
    if (endpoint.startsWith("gmail.")) return this.gmail.handle(req);
    return googleError(404, "Not Found");
  }

  private batch(req: ApiRequest, seq: number): ApiResponse {
    if (req.method !== "POST") return googleError(405, "Method Not Allowed");
    const parts = parseBatch(req.headers["content-type"], req.body);
    if (!parts || parts.length === 0) return unreadableBatch(req.body);
    if (parts.length > BATCH_LIMIT) return tooManyParts();
    const answers = parts.map(({ contentId, request }) => {
      const inner: ApiRequest = {
        ...request,
        // The batch's own credentials apply to every part that carries none.
        headers: { ...(req.headers["authorization"] ? { authorization: req.headers["authorization"] } : {}), ...request.headers },
      };
      const endpoint = gmailEndpoint(inner.method, inner.path) ?? "unknown";
      const entry = this.log.add({
        method: request.method,
        path: request.path,
        query: request.query,
        headers: request.headers,
        body: request.body.toString("utf8"),
        endpoint,
        batch: seq,
      });
      const fault = this.faults.take(endpoint, ["status", "garbage"]);
      let response: ApiResponse;
      if (fault) {
        entry.fault = fault.kind;
        response = this.faultResponse(fault)!;
      } else {
        response = endpoint === "unknown" ? googleError(404, "Not Found") : this.gmail.handle(inner);
      }
      entry.status = response.status;
      return { ...(contentId !== undefined ? { contentId } : {}), response };
    });
    return renderBatch(answers);
  }

  private async onControl(req: http.IncomingMessage, res: http.ServerResponse): Promise<void> {
    const raw = await readBody(req);
    const url = new URL(req.url ?? "/", "http://control.invalid");
    const method = (req.method ?? "GET").toUpperCase();
    const reply = (status: number, value: unknown) => {
      const text = JSON.stringify(value ?? null);
      res.writeHead(status, { "Content-Type": "application/json", "Content-Length": String(Buffer.byteLength(text)) });
      res.end(text);
    };
    let body: unknown = null;
    if (raw.length > 0) {
      try {
        body = JSON.parse(raw.toString("utf8"));
      } catch {
        reply(400, { error: "body is not JSON" });
        return;
      }
    }
    for (const route of this.controlRoutes) {
      const m = route.pattern.exec(url.pathname);
      if (!m || route.method !== method) continue;
      try {
        reply(200, await route.handler({ params: m.slice(1), query: url.searchParams, body }));
      } catch (e) {
        const status = e instanceof ControlError || e instanceof MailboxError ? e.status : 500;
        reply(status, { error: (e as Error).message });
      }
      return;
    }
    reply(404, { error: `no control route ${method} ${url.pathname}` });
  }

  private installControlRoutes(): void {
    const r = (method: string, pattern: RegExp, handler: ControlHandler) => this.controlRoutes.push({ method, pattern, handler });
    const obj = (b: unknown) => (typeof b === "object" && b !== null ? (b as Record<string, unknown>) : {});
    const strs = (v: unknown) => (Array.isArray(v) ? v.map(String) : []);
    const thread = (id: string) => {
      const t = this.mailbox.thread(id);
      if (!t) throw new ControlError(404, `no thread ${id}`);
      return { id: t.id, messages: t.messages.map((m) => messageResource(m, "full")) };
    };

    r("GET", /^\/health$/, () => ({ ok: true }));
    r("POST", /^\/reset$/, () => {
      this.reset();
      return { ok: true };
    });

    r("GET", /^\/requests$/, ({ query }) => {
      const since = query.get("since");
      const endpoint = query.get("endpoint");
      return this.log.list({ ...(since ? { since: Number(since) } : {}), ...(endpoint ? { endpoint } : {}) });
    });
    r("DELETE", /^\/requests$/, () => {
      this.log.clear();
      return { ok: true };
    });

    r("POST", /^\/faults$/, ({ body }) => {
      const b = obj(body);
      try {
        return this.faults.add(b as never);
      } catch (e) {
        throw new ControlError(400, (e as Error).message);
      }
    });
    r("GET", /^\/faults$/, () => this.faults.list());
    r("DELETE", /^\/faults$/, () => {
      this.faults.clear();
      return { ok: true };
    });
    r("POST", /^\/latency$/, ({ body }) => {
      const b = obj(body);
      this.setLatency(Number(b["ms"] ?? 0), typeof b["endpoint"] === "string" ? b["endpoint"] : "*");
      return { ok: true };
    });
    r("POST", /^\/consent$/, ({ body }) => {
      const mode = obj(body)["mode"];
      if (mode !== "page" && mode !== "allow" && mode !== "deny") throw new ControlError(400, "mode must be page, allow or deny");
      this.oauth.consentMode = mode;
      return { ok: true };
    });

    r("POST", /^\/tokens$/, ({ body }) => {
      const b = obj(body);
      const answer = this.tokens.issue({
        ...(Array.isArray(b["scopes"]) ? { scopes: strs(b["scopes"]) } : {}),
        ...(typeof b["expiresIn"] === "number" ? { expiresIn: b["expiresIn"] } : {}),
        ...(typeof b["withRefresh"] === "boolean" ? { withRefresh: b["withRefresh"] } : {}),
      });
      return { ...answer, expires_at: this.now() + answer.expires_in * 1000 };
    });
    r("GET", /^\/tokens$/, () => this.tokens.list());
    r("POST", /^\/tokens\/revoke$/, ({ body }) => {
      const token = obj(body)["token"];
      if (!this.tokens.revoke(typeof token === "string" ? token : undefined)) throw new ControlError(404, "unknown token");
      return { ok: true };
    });
    r("POST", /^\/tokens\/expire$/, ({ body }) => {
      const token = obj(body)["token"];
      if (!this.tokens.expire(typeof token === "string" ? token : undefined)) throw new ControlError(404, "unknown token");
      return { ok: true };
    });

    r("POST", /^\/messages$/, ({ body }) => {
      const b = obj(body);
      let m;
      if (typeof b["raw"] === "string") {
        // Either the RFC 5322 text itself or its base64url form, as messages.send takes it.
        const bytes = /\r?\n/.test(b["raw"]) ? Buffer.from(b["raw"], "utf8") : base64UrlDecode(b["raw"]);
        if (!bytes) throw new ControlError(400, "raw is neither message text nor base64url");
        m = this.mailbox.insertRaw(bytes, {
          labelIds: Array.isArray(b["labelIds"]) ? strs(b["labelIds"]) : ["INBOX", "UNREAD", "CATEGORY_PERSONAL"],
          ...(typeof b["threadId"] === "string" ? { threadId: b["threadId"] } : {}),
        });
      } else {
        if (typeof b["from"] !== "string" || typeof b["subject"] !== "string") throw new ControlError(400, "from and subject are required");
        m = this.mailbox.deliver(b as unknown as DeliverInput);
      }
      return { id: m.id, threadId: m.threadId, labelIds: m.labelIds };
    });
    r("GET", /^\/messages\/([^/]+)$/, ({ params }) => {
      const m = this.mailbox.message(params[0]!);
      if (!m) throw new ControlError(404, `no message ${params[0]}`);
      return messageResource(m, "full");
    });
    r("POST", /^\/messages\/([^/]+)\/modify$/, ({ params, body }) => {
      const b = obj(body);
      const [m] = this.mailbox.modifyMessages([params[0]!], strs(b["addLabelIds"]), strs(b["removeLabelIds"]));
      return { id: m!.id, threadId: m!.threadId, labelIds: m!.labelIds };
    });
    r("GET", /^\/threads\/([^/]+)$/, ({ params }) => thread(params[0]!));
    r("POST", /^\/threads\/([^/]+)\/modify$/, ({ params, body }) => {
      const b = obj(body);
      this.mailbox.modifyThread(params[0]!, strs(b["addLabelIds"]), strs(b["removeLabelIds"]));
      return thread(params[0]!);
    });
    r("GET", /^\/inbox$/, () =>
      this.mailbox.inboxMessages().map((m, i) => ({ seq: i + 1, id: m.id, threadId: m.threadId, flags: imapFlags(m) })),
    );
    r("GET", /^\/labels$/, () => this.mailbox.listLabels());
    r("POST", /^\/labels$/, ({ body }) => {
      const name = obj(body)["name"];
      if (typeof name !== "string" || !name) throw new ControlError(400, "name is required");
      return this.mailbox.createLabel(name);
    });
    r("POST", /^\/sendAs$/, ({ body }) => {
      const { email, name } = obj(body);
      if (typeof email !== "string" || !email.includes("@")) throw new ControlError(400, "email is required");
      this.mailbox.addSendAs({ email, name: typeof name === "string" ? name : "" });
      return this.mailbox.sendAs();
    });
  }
}

export { jsonResponse };
