// OAuth state of the fake: authorization codes, grants with their refresh and access tokens.
// Every face checks bearer tokens here, the IMAP face included.

import { createHash, randomBytes } from "node:crypto";

export const GMAIL_SCOPE = "https://mail.google.com/";
export const EMAIL_SCOPE = "https://www.googleapis.com/auth/userinfo.email";
export const PROFILE_SCOPE = "https://www.googleapis.com/auth/userinfo.profile";
export const DEFAULT_SCOPES = [GMAIL_SCOPE, "openid", EMAIL_SCOPE, PROFILE_SCOPE];

// Google widens the short scope names to their full URLs in what it grants.
export function normalizeScopes(scope: string): string[] {
  const out: string[] = [];
  for (const s of scope.split(/\s+/).filter(Boolean)) {
    const full = s === "email" ? EMAIL_SCOPE : s === "profile" ? PROFILE_SCOPE : s;
    if (!out.includes(full)) out.push(full);
  }
  return out;
}

export const KNOWN_SCOPES = new Set([
  GMAIL_SCOPE,
  "openid",
  EMAIL_SCOPE,
  PROFILE_SCOPE,
  "https://www.googleapis.com/auth/gmail.readonly",
  "https://www.googleapis.com/auth/gmail.modify",
  "https://www.googleapis.com/auth/gmail.send",
  "https://www.googleapis.com/auth/gmail.labels",
]);

export interface AccessTokenInfo {
  email: string;
  sub: string;
  clientId: string;
  scopes: string[];
  expiresAt: number;
  accessType: "online" | "offline";
}

interface Grant {
  id: number;
  clientId: string;
  scopes: string[];
  refreshToken?: string;
  revoked: boolean;
}

interface AccessToken {
  token: string;
  grant: Grant;
  expiresAt: number;
}

interface AuthCode {
  code: string;
  clientId: string;
  redirectUri: string;
  challenge: string;
  scopes: string[];
  offline: boolean;
  promptConsent: boolean;
  expiresAt: number;
  used: boolean;
}

export interface TokenAnswer {
  access_token: string;
  expires_in: number;
  refresh_token?: string;
  scope: string;
  token_type: "Bearer";
  id_token?: string;
}

// An OAuth error as the token endpoint answers it.
export interface OAuthFailure {
  status: number;
  error: string;
  error_description: string;
}

export interface TokenRegistryOptions {
  clientId: string;
  clientSecret: string;
  email: string;
  name: string;
  now?: () => number;
  accessTokenLifetimeSeconds?: number;
  codeLifetimeMs?: number;
}

function randomToken(prefix: string, bytes: number): string {
  return prefix + randomBytes(bytes).toString("base64url");
}

export class TokenRegistry {
  readonly clientId: string;
  readonly clientSecret: string;
  readonly email: string;
  readonly name: string;
  readonly sub: string;
  private readonly now: () => number;
  private readonly lifetime: number;
  private readonly codeLifetime: number;
  private codes = new Map<string, AuthCode>();
  private access = new Map<string, AccessToken>();
  private refreshTokens = new Map<string, Grant>();
  private grants: Grant[] = [];
  // Google sends a refresh token for an offline request only on the first consent or when
  // the request asked for the consent prompt again.
  private consentedClients = new Set<string>();
  private nextGrant = 1;

  constructor(options: TokenRegistryOptions) {
    this.clientId = options.clientId;
    this.clientSecret = options.clientSecret;
    this.email = options.email;
    this.name = options.name;
    this.sub = String(100000000000000000000n + BigInt("0x" + createHash("sha256").update(options.email).digest("hex").slice(0, 15)));
    this.now = options.now ?? Date.now;
    this.lifetime = options.accessTokenLifetimeSeconds ?? 3599;
    this.codeLifetime = options.codeLifetimeMs ?? 10 * 60 * 1000;
  }

  reset(): void {
    this.codes.clear();
    this.access.clear();
    this.refreshTokens.clear();
    this.grants = [];
    this.consentedClients.clear();
  }

  // The account behind a live access token, or null when unknown, expired or revoked.
  validateAccessToken(token: string): { email: string } | null {
    const info = this.describeAccessToken(token);
    return info ? { email: info.email } : null;
  }

  describeAccessToken(token: string): AccessTokenInfo | null {
    const entry = this.access.get(token);
    if (!entry || entry.grant.revoked || entry.expiresAt <= this.now()) return null;
    return {
      email: this.email,
      sub: this.sub,
      clientId: entry.grant.clientId,
      scopes: entry.grant.scopes,
      expiresAt: entry.expiresAt,
      accessType: entry.grant.refreshToken ? "offline" : "online",
    };
  }

  checkClient(clientId: string | undefined, secret: string | undefined): OAuthFailure | null {
    if (!clientId || clientId !== this.clientId) {
      return { status: 401, error: "invalid_client", error_description: "The OAuth client was not found." };
    }
    if (secret !== this.clientSecret) {
      return { status: 401, error: "invalid_client", error_description: "Unauthorized" };
    }
    return null;
  }

  createCode(params: {
    clientId: string;
    redirectUri: string;
    challenge: string;
    scopes: string[];
    offline: boolean;
    promptConsent: boolean;
  }): string {
    // Google's codes begin "4/" so a client that forgets to decode the redirect query fails.
    const code = randomToken("4/0A", 48);
    this.codes.set(code, { ...params, code, expiresAt: this.now() + this.codeLifetime, used: false });
    return code;
  }

  redeemCode(params: {
    code: string | undefined;
    clientId: string | undefined;
    clientSecret: string | undefined;
    redirectUri: string | undefined;
    codeVerifier: string | undefined;
  }): TokenAnswer | OAuthFailure {
    if (!params.code) return { status: 400, error: "invalid_request", error_description: "Missing required parameter: code" };
    const clientFailure = this.checkClient(params.clientId, params.clientSecret);
    if (clientFailure) return clientFailure;
    const entry = this.codes.get(params.code);
    if (!entry || entry.used || entry.expiresAt <= this.now() || entry.clientId !== params.clientId) {
      if (entry) entry.used = true;
      return { status: 400, error: "invalid_grant", error_description: "Bad Request" };
    }
    if (!params.redirectUri) {
      return { status: 400, error: "invalid_request", error_description: "Missing parameter: redirect_uri" };
    }
    if (params.redirectUri !== entry.redirectUri) {
      return { status: 400, error: "redirect_uri_mismatch", error_description: "Bad Request" };
    }
    if (!params.codeVerifier) {
      return { status: 400, error: "invalid_grant", error_description: "Missing code verifier." };
    }
    const digest = createHash("sha256").update(params.codeVerifier, "ascii").digest("base64url");
    // A code is spent by any attempt that got this far, as at Google.
    entry.used = true;
    if (digest !== entry.challenge) {
      return { status: 400, error: "invalid_grant", error_description: "Invalid code verifier." };
    }
    const withRefresh = entry.offline && (entry.promptConsent || !this.consentedClients.has(entry.clientId));
    this.consentedClients.add(entry.clientId);
    return this.issueFor(entry.clientId, entry.scopes, { withRefresh });
  }

  refresh(params: { refreshToken: string | undefined; clientId: string | undefined; clientSecret: string | undefined }): TokenAnswer | OAuthFailure {
    if (!params.refreshToken) {
      return { status: 400, error: "invalid_request", error_description: "Missing required parameter: refresh_token" };
    }
    const clientFailure = this.checkClient(params.clientId, params.clientSecret);
    if (clientFailure) return clientFailure;
    const grant = this.refreshTokens.get(params.refreshToken);
    if (!grant || grant.revoked || grant.clientId !== params.clientId) {
      return { status: 400, error: "invalid_grant", error_description: "Token has been expired or revoked." };
    }
    // Google does not send the refresh token again on a refresh.
    const answer = this.mintAccess(grant);
    return answer;
  }

  // Tokens made directly, for tests that start signed in.
  issue(options: { scopes?: string[]; expiresIn?: number; withRefresh?: boolean } = {}): TokenAnswer {
    return this.issueFor(this.clientId, options.scopes ?? DEFAULT_SCOPES, {
      withRefresh: options.withRefresh ?? true,
      ...(options.expiresIn !== undefined ? { expiresIn: options.expiresIn } : {}),
    });
  }

  // Revokes the grant behind a token (access or refresh), or every grant without a token.
  // Returns false when the token is unknown.
  revoke(token?: string): boolean {
    if (token === undefined) {
      for (const g of this.grants) g.revoked = true;
      return true;
    }
    const grant = this.access.get(token)?.grant ?? this.refreshTokens.get(token);
    if (!grant) return false;
    grant.revoked = true;
    return true;
  }

  // Makes one access token, or every one, expired now; refresh tokens stay good.
  expire(token?: string): boolean {
    const now = this.now();
    if (token === undefined) {
      for (const a of this.access.values()) a.expiresAt = Math.min(a.expiresAt, now);
      return true;
    }
    const entry = this.access.get(token);
    if (!entry) return false;
    entry.expiresAt = Math.min(entry.expiresAt, now);
    return true;
  }

  list(): Array<{ token: string; kind: "access" | "refresh"; expiresAt?: number; revoked: boolean; scopes: string[] }> {
    return [
      ...[...this.access.values()].map((a) => ({ token: a.token, kind: "access" as const, expiresAt: a.expiresAt, revoked: a.grant.revoked, scopes: a.grant.scopes })),
      ...[...this.refreshTokens.entries()].map(([token, g]) => ({ token, kind: "refresh" as const, revoked: g.revoked, scopes: g.scopes })),
    ];
  }

  private issueFor(clientId: string, scopes: string[], options: { withRefresh: boolean; expiresIn?: number }): TokenAnswer {
    const grant: Grant = { id: this.nextGrant++, clientId, scopes, revoked: false };
    if (options.withRefresh) {
      grant.refreshToken = randomToken("1//0g", 70);
      this.refreshTokens.set(grant.refreshToken, grant);
    }
    this.grants.push(grant);
    const answer = this.mintAccess(grant, options.expiresIn);
    if (grant.refreshToken) answer.refresh_token = grant.refreshToken;
    return answer;
  }

  private mintAccess(grant: Grant, expiresIn = this.lifetime): TokenAnswer {
    const token = randomToken("ya29.a0", 96);
    this.access.set(token, { token, grant, expiresAt: this.now() + expiresIn * 1000 });
    const answer: TokenAnswer = { access_token: token, expires_in: expiresIn, scope: grant.scopes.join(" "), token_type: "Bearer" };
    if (grant.scopes.includes("openid")) answer.id_token = this.idToken(grant.clientId);
    return answer;
  }

  // Shaped like Google's ID token; the signature is not a real one.
  private idToken(clientId: string): string {
    const iat = Math.floor(this.now() / 1000);
    const header = { alg: "RS256", kid: "fake-google", typ: "JWT" };
    const payload = {
      iss: "https://accounts.google.com",
      azp: clientId,
      aud: clientId,
      sub: this.sub,
      email: this.email,
      email_verified: true,
      name: this.name,
      iat,
      exp: iat + 3600,
    };
    const enc = (o: unknown) => Buffer.from(JSON.stringify(o)).toString("base64url");
    return `${enc(header)}.${enc(payload)}.${randomBytes(64).toString("base64url")}`;
  }
}

export function isOAuthFailure(x: TokenAnswer | OAuthFailure): x is OAuthFailure {
  return "error" in x;
}
