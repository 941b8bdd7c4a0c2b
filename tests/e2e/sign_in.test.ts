// Sign-in in the real app: a PKCE pair made in the page, start_auth_flow
// through the bridge, the test browser following the fake's consent, then the
// record in the keyring, the access token handed out, and the sign-in
// surviving a restart of the binary.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import type { FakeGoogle } from "../../devtools/fake-google/client";
import { App, makeHome, startApp, storedTokens, type Home } from "./harness";
import { endJourney, startJourneyFake } from "./journeySetup";


let fake: FakeGoogle;
let home: Home;

before(async () => {
  fake = await startJourneyFake();
  home = await makeHome();
});

after(() => endJourney({ fake, home }));


const launch = (): Promise<App> => startApp({ home, env: fake.env() });


// Records every auth-complete payload the page receives in window.__authComplete.
const watchAuthComplete = (app: App) =>
  app.run(`
    window.__authComplete = [];
    document.addEventListener("tarnwell:event", (event) => {
      const record = JSON.parse(event.detail);
      if (record.event === "auth-complete") window.__authComplete.push(record.payload);
    });
    document.dispatchEvent(new CustomEvent("tarnwell:call",
      { detail: JSON.stringify({ kind: "listen", id: "e2e-listen", event: "auth-complete", subscription: 424242 }) }));
    return null;`);

// A PKCE pair as the page makes it: 32 random bytes as base64url, and the
// base64url SHA-256 of that text.
const makePkcePair = (app: App) =>
  app.runAsync<{ verifier: string; challenge: string }>(`
    const b64 = (bytes) => btoa(String.fromCharCode(...new Uint8Array(bytes))).replace(/\\+/g, "-").replace(/\\//g, "_").replace(/=+$/, "");
    const verifier = b64(crypto.getRandomValues(new Uint8Array(32)));
    const challenge = b64(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier)));
    return { verifier, challenge };`);

test("start_auth_flow from the page signs in, stores the record and survives a restart", { timeout: 180_000 }, async () => {
  let app = await launch();
  try {
    await app.invoke("logout");
    assert.deepEqual(await app.invoke("is_authenticated"), { value: false });
    assert.deepEqual(await app.invoke("get_access_token"), { error: "Not authenticated" });

    await watchAuthComplete(app);
    const { verifier, challenge } = await makePkcePair(app);
    assert.equal(verifier.length, 43);
    assert.deepEqual(await app.invoke("start_auth_flow", { codeVerifier: verifier, codeChallenge: challenge }), { value: null });
    await app.waitUntil("return window.__authComplete.length > 0", "auth-complete", 60_000);
    assert.deepEqual(await app.run("return window.__authComplete"), [true]);

    // The authorization request and the code exchange carry the same loopback address.
    const authorizations = await fake.requests({ endpoint: "auth" });
    assert.equal(authorizations.length, 1);
    const redirect = new URLSearchParams(authorizations[0]!.query).get("redirect_uri") ?? "";
    assert.match(redirect, /^http:\/\/127\.0\.0\.1:\d+$/);
    const exchanges = await fake.requests({ endpoint: "token" });
    assert.equal(exchanges.length, 1);
    const form = new URLSearchParams(exchanges[0]!.body);
    assert.deepEqual([...form.keys()], ["code", "client_id", "client_secret", "redirect_uri", "grant_type", "code_verifier"]);
    assert.equal(form.get("redirect_uri"), redirect);
    assert.equal(form.get("code_verifier"), verifier);
    assert.equal(exchanges[0]!.status, 200);

    // The record is in the keyring, and its token is what the page is handed.
    const record = JSON.parse(await storedTokens()) as { access_token: string; refresh_token: string | null; expires_at: number };
    assert.deepEqual(Object.keys(record), ["access_token", "refresh_token", "expires_at"]);
    assert.ok(record.refresh_token);
    assert.ok(record.expires_at > Date.now() + 60_000);
    assert.deepEqual(await app.invoke("get_access_token"), { value: record.access_token });
    assert.equal((await fake.requests({ endpoint: "token" })).length, 1, "a fresh token costs no request");
    assert.equal(typeof (await app.invoke("get_client_id")).value, "string");
  } finally {
    await app.stop();
  }

  // A new run of the binary finds the sign-in.
  app = await launch();
  try {
    assert.deepEqual(await app.invoke("is_authenticated"), { value: true });
    assert.deepEqual(await app.invoke("logout"), { value: null });
    assert.equal(await storedTokens(), "");
    assert.deepEqual(await app.invoke("is_authenticated"), { value: false });
  } finally {
    await app.stop();
  }
});
