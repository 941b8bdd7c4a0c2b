// Google's OAuth 2.0 faces: the authorization endpoint with its consent page, the token
// endpoint, token introspection (tokeninfo), revocation and the OpenID userinfo endpoint.

import { randomBytes } from "node:crypto";
import { type ApiRequest, type ApiResponse, bearerOf, jsonResponse } from "./gmail";
import { EMAIL_SCOPE, KNOWN_SCOPES, PROFILE_SCOPE, type TokenRegistry, isOAuthFailure, normalizeScopes } from "./tokens";

export type ConsentMode = "page" | "allow" | "deny";

interface PendingConsent {
  clientId: string;
  redirectUri: string;
  challenge: string;
  scopes: string[];
  offline: boolean;
  promptConsent: boolean;
  state?: string;
}

function html(status: number, body: string, title: string): ApiResponse {
  const page = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
body{font-family:system-ui,sans-serif;background:#f1f3f4;color:#202124;margin:0;display:flex;min-height:100vh;align-items:center;justify-content:center}
main{background:#fff;border:1px solid #dadce0;border-radius:8px;padding:36px 40px;max-width:440px;width:100%;box-sizing:border-box}
h1{font-size:22px;font-weight:400;margin:0 0 8px}
.who{display:inline-block;border:1px solid #dadce0;border-radius:16px;padding:4px 12px;font-size:14px;margin:8px 0 20px}
ul{padding-left:20px;font-size:14px;line-height:1.7;color:#3c4043}
.buttons{display:flex;justify-content:flex-end;gap:12px;margin-top:28px}
button{font:inherit;font-size:14px;padding:9px 24px;border-radius:4px;cursor:pointer}
button[value=deny]{background:#fff;color:#1a73e8;border:1px solid #dadce0}
button[value=allow]{background:#1a73e8;color:#fff;border:1px solid #1a73e8}
.note{font-size:12px;color:#5f6368;margin-top:24px}
</style></head><body><main>${body}</main></body></html>`;
  return { status, headers: { "Content-Type": "text/html; charset=utf-8" }, body: page };
}

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]!);
}

function errorPage(status: number, code: string, detail: string): ApiResponse {
  return html(
    status,
    `<h1>Access blocked: Authorization Error</h1><p>${escapeHtml(detail)}</p><p><b>Error ${status}: ${escapeHtml(code)}</b></p>`,
    "Error",
  );
}

function redirect(location: string): ApiResponse {
  return { status: 302, headers: { Location: location, "Content-Type": "text/html; charset=utf-8" }, body: "" };
}

// Installed applications must redirect to a loopback address over plain HTTP.
function isLoopbackRedirect(uri: string): boolean {
  try {
    const url = new URL(uri);
    return url.protocol === "http:" && ["127.0.0.1", "[::1]", "localhost"].includes(url.hostname) && url.hash === "";
  } catch {
    return false;
  }
}

function withQuery(base: string, pairs: Array<[string, string]>): string {
  const query = pairs.map(([k, v]) => `${k}=${encodeURIComponent(v)}`).join("&");
  return base + (base.includes("?") ? "&" : "?") + query;
}

const SCOPE_TEXT: Record<string, string> = {
  "https://mail.google.com/": "Read, compose, send and permanently delete all your email from Gmail",
  [EMAIL_SCOPE]: "See your primary Google Account email address",
  [PROFILE_SCOPE]: "See your personal info, including any personal info you've made publicly available",
  openid: "Associate you with your personal info on Google",
};

function formFields(req: ApiRequest): URLSearchParams {
  const type = (req.headers["content-type"] ?? "").toLowerCase();
  const text = req.body.toString("utf8");
  if (type.startsWith("application/json")) {
    try {
      const obj = JSON.parse(text) as Record<string, unknown>;
      return new URLSearchParams(Object.entries(obj).map(([k, v]) => [k, String(v)]));
    } catch {
      return new URLSearchParams();
    }
  }
  return new URLSearchParams(text);
}

export class OAuthFaces {
  consentMode: ConsentMode;
  private pending = new Map<string, PendingConsent>();

  constructor(
    private readonly tokens: TokenRegistry,
    consentMode: ConsentMode,
    private readonly publicBase: () => string,
  ) {
    this.consentMode = consentMode;
  }

  reset(consentMode: ConsentMode): void {
    this.consentMode = consentMode;
    this.pending.clear();
  }

  authorize(req: ApiRequest): ApiResponse {
    const p = new URLSearchParams(req.query);
    const clientId = p.get("client_id") ?? "";
    if (!clientId) return errorPage(400, "invalid_request", "Missing required parameter: client_id");
    if (clientId !== this.tokens.clientId) return errorPage(401, "invalid_client", "The OAuth client was not found.");
    const redirectUri = p.get("redirect_uri") ?? "";
    if (!redirectUri) return errorPage(400, "invalid_request", "Missing required parameter: redirect_uri");
    if (!isLoopbackRedirect(redirectUri)) {
      return errorPage(400, "redirect_uri_mismatch", `You can't sign in to this app because it doesn't comply with Google's OAuth 2.0 policy. redirect_uri=${redirectUri}`);
    }
    const state = p.get("state") ?? undefined;
    const back = (pairs: Array<[string, string]>) => redirect(withQuery(redirectUri, state !== undefined ? [...pairs, ["state", state]] : pairs));
    if (p.get("response_type") !== "code") {
      return back([["error", "unsupported_response_type"]]);
    }
    const scopeText = p.get("scope") ?? "";
    if (!scopeText.trim()) return errorPage(400, "invalid_request", "Missing required parameter: scope");
    const scopes = normalizeScopes(scopeText);
    const unknown = scopes.find((s) => !KNOWN_SCOPES.has(s));
    if (unknown) return errorPage(400, "invalid_scope", `Some requested scopes were invalid. {invalid=[${unknown}]}`);
    const challenge = p.get("code_challenge") ?? "";
    const method = p.get("code_challenge_method") ?? "";
    if (!challenge) return errorPage(400, "invalid_request", "Missing required parameter: code_challenge");
    if (method !== "S256") return errorPage(400, "invalid_request", `Invalid code_challenge_method: ${method || "(none)"}; this client must use S256`);
    if (!/^[A-Za-z0-9_-]{43}$/.test(challenge)) return errorPage(400, "invalid_request", "Invalid code_challenge: expected the base64url SHA-256 digest of the verifier");
    const request: PendingConsent = {
      clientId,
      redirectUri,
      challenge,
      scopes,
      offline: p.get("access_type") === "offline",
      promptConsent: (p.get("prompt") ?? "").split(/\s+/).includes("consent"),
      ...(state !== undefined ? { state } : {}),
    };
    if (this.consentMode === "allow") return this.decide(request, true);
    if (this.consentMode === "deny") return this.decide(request, false);
    const id = randomBytes(16).toString("hex");
    this.pending.set(id, request);
    const items = scopes.map((s) => `<li>${escapeHtml(SCOPE_TEXT[s] ?? s)}</li>`).join("");
    return html(
      200,
      `<h1>Tarnwell wants to access your Google Account</h1>
<div class="who">${escapeHtml(this.tokens.email)}</div>
<p style="font-size:14px">This will allow Tarnwell to:</p><ul>${items}</ul>
<form method="post" action="/o/oauth2/v2/auth/consent">
<input type="hidden" name="request" value="${id}">
<div class="buttons"><button type="submit" name="decision" value="deny">Deny</button><button type="submit" name="decision" value="allow" autofocus>Allow</button></div>
</form>
<p class="note">Local test service: no data leaves this computer.</p>`,
      "Sign in - Google Accounts",
    );
  }

  consent(req: ApiRequest): ApiResponse {
    const f = formFields(req);
    const request = this.pending.get(f.get("request") ?? "");
    if (!request) return errorPage(400, "invalid_request", "This sign-in request has expired or was already answered.");
    this.pending.delete(f.get("request")!);
    return this.decide(request, f.get("decision") === "allow");
  }

  private decide(request: PendingConsent, allow: boolean): ApiResponse {
    const state: Array<[string, string]> = request.state !== undefined ? [["state", request.state]] : [];
    if (!allow) return redirect(withQuery(request.redirectUri, [["error", "access_denied"], ...state]));
    const code = this.tokens.createCode({
      clientId: request.clientId,
      redirectUri: request.redirectUri,
      challenge: request.challenge,
      scopes: request.scopes,
      offline: request.offline,
      promptConsent: request.promptConsent,
    });
    return redirect(
      withQuery(request.redirectUri, [
        ...state,
        ["code", code],
        ["scope", request.scopes.join(" ")],
        ["authuser", "0"],
        ["prompt", "consent"],
      ]),
    );
  }

  token(req: ApiRequest): ApiResponse {
    const headers = { "Cache-Control": "no-cache, no-store, max-age=0, must-revalidate", Pragma: "no-cache" };
    if (req.method !== "POST") return tokenError({ status: 405, error: "invalid_request", error_description: "Method not allowed" }, headers);
    const f = formFields(req);
    let clientId = f.get("client_id") ?? undefined;
    let clientSecret = f.get("client_secret") ?? undefined;
    const basic = /^Basic\s+(.+)$/i.exec(req.headers["authorization"] ?? "");
    if (basic) {
      const [id, secret] = Buffer.from(basic[1]!, "base64").toString("utf8").split(":");
      clientId ??= decodeURIComponent(id ?? "");
      clientSecret ??= decodeURIComponent(secret ?? "");
    }
    const grantType = f.get("grant_type") ?? "";
    let answer;
    if (grantType === "authorization_code") {
      answer = this.tokens.redeemCode({
        code: f.get("code") ?? undefined,
        clientId,
        clientSecret,
        redirectUri: f.get("redirect_uri") ?? undefined,
        codeVerifier: f.get("code_verifier") ?? undefined,
      });
    } else if (grantType === "refresh_token") {
      answer = this.tokens.refresh({ refreshToken: f.get("refresh_token") ?? undefined, clientId, clientSecret });
    } else {
      answer = { status: 400, error: "unsupported_grant_type", error_description: `Invalid grant_type: ${grantType}` };
    }
    if (isOAuthFailure(answer)) return tokenError(answer, headers);
    return jsonResponse(200, answer, headers);
  }

  tokeninfo(req: ApiRequest): ApiResponse {
    const p = new URLSearchParams(req.query);
    const form = req.method === "POST" ? formFields(req) : new URLSearchParams();
    const token =
      p.get("access_token") ?? form.get("access_token") ?? form.get("token") ?? bearerOf({ headers: req.headers, query: "" });
    const info = token ? this.tokens.describeAccessToken(token) : null;
    if (!info) return jsonResponse(400, { error: "invalid_token", error_description: "Invalid Value" });
    const now = Date.now();
    return jsonResponse(200, {
      azp: info.clientId,
      aud: info.clientId,
      sub: info.sub,
      scope: info.scopes.join(" "),
      exp: String(Math.floor(info.expiresAt / 1000)),
      expires_in: String(Math.max(0, Math.floor((info.expiresAt - now) / 1000))),
      email: info.email,
      email_verified: "true",
      access_type: info.accessType,
    });
  }

  revoke(req: ApiRequest): ApiResponse {
    const token = new URLSearchParams(req.query).get("token") ?? formFields(req).get("token") ?? "";
    if (!token || !this.tokens.revoke(token)) {
      return jsonResponse(400, { error: "invalid_token", error_description: "Token expired or revoked" });
    }
    return jsonResponse(200, {});
  }

  userinfo(req: ApiRequest): ApiResponse {
    const token = bearerOf(req);
    const info = token ? this.tokens.describeAccessToken(token) : null;
    if (!info) {
      return jsonResponse(401, { error: "invalid_request", error_description: "Invalid Credentials" }, {
        "WWW-Authenticate": 'Bearer realm="https://accounts.google.com/", error="invalid_token"',
      });
    }
    const out: Record<string, unknown> = { sub: info.sub };
    if (info.scopes.includes(PROFILE_SCOPE)) {
      const [given, ...family] = this.tokens.name.split(" ");
      Object.assign(out, {
        name: this.tokens.name,
        given_name: given,
        family_name: family.join(" "),
        picture: `${this.publicBase()}/avatar/${info.sub}=s96-c`,
      });
    }
    if (info.scopes.includes(EMAIL_SCOPE)) Object.assign(out, { email: info.email, email_verified: true });
    return jsonResponse(200, out);
  }
}

function tokenError(failure: { status: number; error: string; error_description: string }, headers: Record<string, string>): ApiResponse {
  return jsonResponse(failure.status, { error: failure.error, error_description: failure.error_description }, headers);
}
