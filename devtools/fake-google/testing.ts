// Helpers shared by the fake's own tests.

import { createHash, randomBytes } from "node:crypto";
import type { FakeGoogle } from "./client";

export function pkcePair(): { verifier: string; challenge: string } {
  const verifier = randomBytes(32).toString("base64url");
  return { verifier, challenge: createHash("sha256").update(verifier).digest("base64url") };
}

export function authUrl(fake: FakeGoogle, overrides: Record<string, string | null> = {}, redirectUri = "http://127.0.0.1:45678"): string {
  const params: Record<string, string | null> = {
    client_id: fake.clientId,
    redirect_uri: redirectUri,
    response_type: "code",
    scope: "https://mail.google.com/ openid email profile",
    access_type: "offline",
    prompt: "consent",
    code_challenge: pkcePair().challenge,
    code_challenge_method: "S256",
    ...overrides,
  };
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) if (v !== null) q.set(k, v);
  return `${fake.authBase}/o/oauth2/v2/auth?${q.toString()}`;
}

// Runs the authorization request with automatic consent and returns the code from the redirect.
export async function obtainCode(fake: FakeGoogle, challenge: string, redirectUri = "http://127.0.0.1:45678", extra: Record<string, string | null> = {}): Promise<string> {
  const res = await fetch(authUrl(fake, { code_challenge: challenge, ...extra }, redirectUri), { redirect: "manual" });
  if (res.status !== 302) throw new Error(`authorization answered ${res.status}`);
  const location = new URL(res.headers.get("location")!);
  const code = location.searchParams.get("code");
  if (!code) throw new Error(`no code in ${location.href}`);
  return code;
}

export function tokenRequest(fake: FakeGoogle, fields: Record<string, string>): Promise<Response> {
  return fetch(`${fake.tokenBase}/token`, {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body: new URLSearchParams(fields).toString(),
  });
}

export function gmail(fake: FakeGoogle, token: string | null, path: string, init: RequestInit = {}): Promise<Response> {
  return fetch(`${fake.gmailBase}/gmail/v1/users/me${path}`, {
    ...init,
    headers: { ...(token ? { Authorization: `Bearer ${token}` } : {}), "Content-Type": "application/json", ...(init.headers ?? {}) },
  });
}
