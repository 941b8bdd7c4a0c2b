// Behind a proxy that is the only way out: the desktop (GNOME, its proxy settings in
// GSettings) names an HTTP proxy, and the service's names resolve nowhere but at the
// proxy. Sign-in (the host's token exchange), the page's Gmail calls and the host's
// token refreshes all work through it; the loopback redirect of the sign-in never
// goes through it.
import assert from "node:assert/strict";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { createServer, request, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import type { FakeGoogle } from "../../devtools/fake-google/client";
import { App, clearStoredTokens, startApp } from "./harness";
import { endJourney, startJourneyFake } from "./journeySetup";
import { signIn } from "./readerSupport";

/** The service's name in the app's settings; only the proxy knows where it is. */
const SERVICE_HOST = "google.tarnwell.invalid";

interface Passed {
  method: string;
  url: string;
  agent: string;
}

/** An HTTP proxy that sends requests for SERVICE_HOST to the fake on loopback and refuses every other host. */
function startProxy(servicePort: number): Promise<{ server: Server; port: number; passed: Passed[] }> {
  const passed: Passed[] = [];
  const server = createServer((incoming: IncomingMessage, answer) => {
    const target = new URL(incoming.url ?? "/", "http://unknown");
    passed.push({ method: incoming.method ?? "", url: incoming.url ?? "", agent: incoming.headers["user-agent"] ?? "" });
    if (target.hostname !== SERVICE_HOST) {
      answer.writeHead(502).end();
      return;
    }
    const forward = request(
      { host: "127.0.0.1", port: servicePort, method: incoming.method, path: target.pathname + target.search, headers: incoming.headers },
      (reply) => {
        answer.writeHead(reply.statusCode ?? 502, reply.headers);
        reply.pipe(answer);
      },
    );
    forward.on("error", () => answer.destroy());
    incoming.pipe(forward);
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => resolve({ server, port: (server.address() as AddressInfo).port, passed })),
  );
}

let fake: FakeGoogle;
let app: App;
let proxy: Awaited<ReturnType<typeof startProxy>>;
let config: string;

before(async () => {
  fake = await startJourneyFake({ demo: true, imap: false });
  const servicePort = new URL(fake.env().TARNWELL_GMAIL_BASE).port;
  proxy = await startProxy(Number(servicePort));
  config = await mkdtemp(path.join(os.tmpdir(), "tarnwell-proxy-"));
  await mkdir(path.join(config, "glib-2.0/settings"), { recursive: true });
  await writeFile(
    path.join(config, "glib-2.0/settings/keyfile"),
    `[system/proxy]\nmode='manual'\n\n[system/proxy/http]\nhost='127.0.0.1'\nport=${proxy.port}\n`,
  );
  await clearStoredTokens();
  const env = fake.env();
  const behindProxy = (base: string) => base.replace("127.0.0.1", SERVICE_HOST);
  app = await startApp({
    env: {
      ...env,
      // The sign-in page is the browser's, which goes its own way.
      TARNWELL_TOKEN_BASE: behindProxy(env.TARNWELL_TOKEN_BASE),
      TARNWELL_GMAIL_BASE: behindProxy(env.TARNWELL_GMAIL_BASE),
      TARNWELL_USERINFO_BASE: behindProxy(env.TARNWELL_USERINFO_BASE),
      TARNWELL_IMAP_HOST: "127.0.0.1:1",
      XDG_CURRENT_DESKTOP: "GNOME",
      GSETTINGS_BACKEND: "keyfile",
      XDG_CONFIG_HOME: config,
      http_proxy: "",
      https_proxy: "",
      no_proxy: "",
    },
  });
});

after(async () => {
  await endJourney({ app, fake, servers: [{ close: () => new Promise<void>((resolve) => proxy?.server.close(() => resolve())) }], clearTokens: true });
  await rm(config, { recursive: true, force: true });
});

test("sign-in, the Inbox and a token refresh go through the desktop's proxy; the loopback redirect does not", { timeout: 120_000 }, async () => {
  await signIn(app);
  const host = (p: Passed) => p.agent === "Tarnwell";
  const tokenCalls = proxy.passed.filter((p) => p.method === "POST" && p.url.startsWith(`http://${SERVICE_HOST}:`) && p.url.includes("/token"));
  assert.ok(tokenCalls.length > 0 && tokenCalls.every(host), `the host's token exchange went through the proxy: ${JSON.stringify(proxy.passed)}`);
  const pageCalls = proxy.passed.filter((p) => !host(p) && p.url.includes("/gmail/v1/users/me/"));
  assert.ok(pageCalls.length > 0, "the page's Gmail calls went through the proxy");
  // The app's loopback listener and the fake's own address are reached directly.
  assert.deepEqual(proxy.passed.filter((p) => !p.url.startsWith(`http://${SERVICE_HOST}:`)), []);

  // The access token refused: the host refreshes it, through the proxy, and the list refreshes.
  const exchanges = () => proxy.passed.filter((p) => p.method === "POST" && p.url.includes("/token")).length;
  const before = exchanges();
  await fake.expireTokens();
  const deadline = Date.now() + 40_000;
  while (exchanges() === before && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 250));
  assert.ok(exchanges() > before, "the refresh went through the proxy");
  assert.ok(proxy.passed.filter((p) => p.method === "POST" && p.url.includes("/token")).every(host));
  assert.ok((await app.run<number>("return document.querySelectorAll('.thread-row').length")) > 0);
});
