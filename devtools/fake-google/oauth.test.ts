// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { type FakeGoogle, startFakeGoogle } from "./client";
import { authUrl, obtainCode, pkcePair, tokenRequest } from "./testing";
import { TokenRegistry } from "./tokens";

let fake: FakeGoogle;
const REDIRECT = "http://127.0.0.1:45678";

beforeAll(async () => {
  fake = await startFakeGoogle({ imap: false });
});
afterAll(() => fake.stop());
beforeEach(() => fake.reset());

function exchange(code: string, verifier: string, overrides: Record<string, string> = {}) {
  return tokenRequest(fake, {
    code,
    client_id: fake.clientId,
    client_secret: fake.clientSecret,
    redirect_uri: REDIRECT,
    grant_type: "authorization_code",
    code_verifier: verifier,
    ...overrides,
  });
}

describe("authorization code with PKCE", () => {
  it("trades a code for tokens with the right verifier, once", async () => {
    const { verifier, challenge } = pkcePair();
    const code = await obtainCode(fake, challenge);
    expect(code.startsWith("4/")).toBe(true);
    const res = await exchange(code, verifier);
    expect(res.status).toBe(200);
    const body = (await res.json()) as Record<string, unknown>;
    expect(body).toMatchObject({ expires_in: 3599, token_type: "Bearer", scope: expect.stringContaining("https://mail.google.com/") });
    expect(typeof body["access_token"]).toBe("string");
    expect(typeof body["refresh_token"]).toBe("string");
    expect(typeof body["id_token"]).toBe("string");

    const again = await exchange(code, verifier);
    expect(again.status).toBe(400);
    expect(await again.json()).toEqual({ error: "invalid_grant", error_description: "Bad Request" });
  });

  it("refuses a wrong verifier and spends the code", async () => {
    const { challenge } = pkcePair();
    const code = await obtainCode(fake, challenge);
    const res = await exchange(code, pkcePair().verifier);
    expect(res.status).toBe(400);
    expect(await res.json()).toMatchObject({ error: "invalid_grant" });
  });

  it.each([
    ["another redirect address", { redirect_uri: "http://127.0.0.1:45679" }, 400, "redirect_uri_mismatch"],
    ["a wrong client secret", { client_secret: "nope" }, 401, "invalid_client"],
    ["an unknown client", { client_id: "other.apps.googleusercontent.com" }, 401, "invalid_client"],
    ["no verifier", { code_verifier: "" }, 400, "invalid_grant"],
    ["an unknown grant type", { grant_type: "password" }, 400, "unsupported_grant_type"],
  ])("refuses %s", async (_name, overrides, status, error) => {
    const { verifier, challenge } = pkcePair();
    const code = await obtainCode(fake, challenge);
    const res = await exchange(code, verifier, overrides);
    expect(res.status).toBe(status);
    expect(await res.json()).toMatchObject({ error });
  });

  it("sends a refresh token only for offline access", async () => {
    const { verifier, challenge } = pkcePair();
    const code = await obtainCode(fake, challenge, REDIRECT, { access_type: null });
    const body = (await (await exchange(code, verifier)).json()) as Record<string, unknown>;
    expect(body["refresh_token"]).toBeUndefined();
  });

  it("expires codes", () => {
    let now = 1_000_000;
    const registry = new TokenRegistry({ clientId: "c", clientSecret: "s", email: "a@example.com", name: "A", now: () => now });
    const { verifier, challenge } = pkcePair();
    const code = registry.createCode({ clientId: "c", redirectUri: REDIRECT, challenge, scopes: ["openid"], offline: true, promptConsent: true });
    now += 10 * 60 * 1000;
    expect(registry.redeemCode({ code, clientId: "c", clientSecret: "s", redirectUri: REDIRECT, codeVerifier: verifier })).toMatchObject({ error: "invalid_grant" });
  });
});

describe("refresh", () => {
  it("issues a new access token without a new refresh token, until revoked", async () => {
    const issued = await fake.issueTokens();
    const refresh = () =>
      tokenRequest(fake, { client_id: fake.clientId, client_secret: fake.clientSecret, refresh_token: issued.refresh_token!, grant_type: "refresh_token" });
    const res = await refresh();
    expect(res.status).toBe(200);
    const body = (await res.json()) as Record<string, unknown>;
    expect(body["access_token"]).not.toBe(issued.access_token);
    expect(body["refresh_token"]).toBeUndefined();
    expect(body["expires_in"]).toBe(3599);

    await fake.revokeTokens(issued.refresh_token);
    const revoked = await refresh();
    expect(revoked.status).toBe(400);
    const text = await revoked.text();
    expect(JSON.parse(text)).toEqual({ error: "invalid_grant", error_description: "Token has been expired or revoked." });
    // The app decides on the body's text, so the error name must appear in it.
    expect(text).toContain("invalid_grant");
  });
});

describe("authorization endpoint", () => {
  it.each([
    ["a non-loopback redirect", { redirect_uri: "https://evil.example/cb" }, 400, "redirect_uri_mismatch"],
    ["an unknown client", { client_id: "x.apps.googleusercontent.com" }, 401, "invalid_client"],
    ["the plain PKCE method", { code_challenge_method: "plain" }, 400, "invalid_request"],
    ["no code challenge", { code_challenge: null }, 400, "invalid_request"],
    ["no scope", { scope: null }, 400, "invalid_request"],
    ["an unknown scope", { scope: "https://example.com/everything" }, 400, "invalid_scope"],
  ])("shows an error page for %s", async (_name, overrides, status, code) => {
    const res = await fetch(authUrl(fake, overrides), { redirect: "manual" });
    expect(res.status).toBe(status);
    expect(await res.text()).toContain(`Error ${status}: ${code}`);
  });

  it("shows a consent page whose Allow and Deny buttons redirect", async () => {
    await fake.setConsent("page");
    const { challenge } = pkcePair();
    const decide = async (decision: string) => {
      const page = await (await fetch(authUrl(fake, { code_challenge: challenge }))).text();
      expect(page).toContain("Allow");
      expect(page).toContain("Deny");
      const request = /name="request" value="([^"]+)"/.exec(page)![1]!;
      const res = await fetch(`${fake.authBase}/o/oauth2/v2/auth/consent`, {
        method: "POST",
        headers: { "Content-Type": "application/x-www-form-urlencoded" },
        body: new URLSearchParams({ request, decision }).toString(),
        redirect: "manual",
      });
      expect(res.status).toBe(302);
      return new URL(res.headers.get("location")!);
    };
    const allowed = await decide("allow");
    expect(allowed.origin).toBe(REDIRECT);
    expect(allowed.searchParams.get("code")).toMatch(/^4\//);
    // The code's slash travels percent-encoded, as Google sends it.
    expect(allowed.search).toContain("code=4%2F");
    const denied = await decide("deny");
    expect(denied.searchParams.get("error")).toBe("access_denied");
    expect(denied.searchParams.get("code")).toBeNull();
  });
});

describe("tokeninfo", () => {
  it("describes a live token with the account's email and refuses a revoked one", async () => {
    const issued = await fake.issueTokens();
    const info = await fetch(`${fake.tokenBase}/oauth2/v3/tokeninfo?access_token=${encodeURIComponent(issued.access_token)}`);
    expect(info.status).toBe(200);
    expect(await info.json()).toMatchObject({ email: fake.email, aud: fake.clientId, email_verified: "true", scope: expect.stringContaining("https://mail.google.com/") });
    await fake.revokeTokens(issued.access_token);
    const gone = await fetch(`${fake.tokenBase}/oauth2/v3/tokeninfo?access_token=${encodeURIComponent(issued.access_token)}`);
    expect(gone.status).toBe(400);
    expect(await gone.json()).toEqual({ error: "invalid_token", error_description: "Invalid Value" });
  });
});
