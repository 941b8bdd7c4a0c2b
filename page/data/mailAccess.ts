// The store's way to the server: an access token from the host, a mail client
// for it, and what a failure means. Only an account that is really gone
// ("Not authenticated", "No refresh token available", a refresh answered
// invalid_grant) signs out. A rejected token (401) gets one forced refresh and
// one retry; a second rejection ends the session. Every other failure (no
// network, a refresh that could not reach Google) leaves the user signed in,
// marks the connection offline and retries with back-off.

import { signal, type ReadonlySignal } from "@preact/signals";
import type { Invoke } from "../bridge/commands";
import { GmailApiError, MailClient, NetworkError, type MailClientOptions } from "./mailClient";

export type Connection = "online" | "offline";

export interface MailAccessDeps extends MailClientOptions {
  invoke: Invoke;
  /** The account is gone: sign out. Called at most once at a time. */
  onSignOut: () => void | Promise<void>;
  /** Gmail rejected a token the host had just refreshed. */
  onSessionExpired: () => void;
  /** Run again what failed offline: called after each back-off delay and by `retryNow`. */
  onRetry: () => void;
}

export interface MailAccess {
  readonly connection: ReadonlySignal<Connection>;
  /** Runs `op` with a client for a fresh token, once more after a forced refresh on a 401. */
  withClient<T>(op: (client: MailClient) => Promise<T>): Promise<T>;
  /** Back online for sure (focus, the host's network event): retry at once when offline. */
  retryNow(): void;
  dispose(): void;
}

/** Delays between retries while offline: 2 s, doubling, at most a minute. */
export const RETRY_FIRST_MS = 2_000;
export const RETRY_MAX_MS = 60_000;

export function failureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  const message = (failure as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : "";
}

/** The host's texts for an account that cannot get tokens any more. */
export function isAccountGone(failure: unknown): boolean {
  const text = failureText(failure);
  return text === "Not authenticated" || text.startsWith("No refresh token available") || text.includes("invalid_grant");
}

export function isRejectedToken(failure: unknown): boolean {
  return failure instanceof GmailApiError && failure.status === 401;
}

/** A failure that says nothing about the request but that no answer came. */
export function isOffline(failure: unknown): boolean {
  return failure instanceof NetworkError || (typeof failure === "string" && !isAccountGone(failure));
}

export function createMailAccess(deps: MailAccessDeps): MailAccess {
  const connection = signal<Connection>("online");
  let retryTimer: ReturnType<typeof setTimeout> | undefined;
  let retryDelay = RETRY_FIRST_MS;
  let forced: Promise<string> | undefined;
  let signingOut = false;
  let ended = false;

  function signOut(): void {
    if (ended || signingOut) return;
    signingOut = true;
    const done = () => (signingOut = false);
    try {
      const result = deps.onSignOut();
      if (result instanceof Promise) result.then(done, done);
      else done();
    } catch {
      done();
    }
  }

  // An answer says the network is there, but a retry still due stays: it runs
  // again what another request of the same moment could not do.
  function online(): void {
    if (retryTimer === undefined) retryDelay = RETRY_FIRST_MS;
    connection.value = "online";
  }

  function offline(): void {
    if (ended) return;
    connection.value = "offline";
    if (retryTimer !== undefined) return;
    retryTimer = setTimeout(() => {
      retryTimer = undefined;
      retryDelay = Math.min(RETRY_MAX_MS, retryDelay * 2);
      deps.onRetry();
    }, retryDelay);
  }

  /** A token failure the host reported as a plain string. */
  function tokenFailed(failure: unknown, forcedRefresh: boolean): never {
    if (isAccountGone(failure)) {
      if (forcedRefresh) deps.onSessionExpired();
      else signOut();
    } else {
      offline();
    }
    throw failure;
  }

  async function token(): Promise<string> {
    try {
      return await deps.invoke("get_access_token");
    } catch (failure) {
      tokenFailed(failure, false);
    }
  }

  // One forced refresh for every request that met a 401 at the same time.
  function forcedToken(rejectedToken: string): Promise<string> {
    forced ??= deps.invoke("refresh_access_token", { rejectedToken }).then(
      (value) => {
        forced = undefined;
        return value;
      },
      (failure: unknown) => {
        forced = undefined;
        return tokenFailed(failure, true);
      },
    );
    return forced;
  }

  function requestFailed(failure: unknown): never {
    if (failure instanceof NetworkError) offline();
    throw failure;
  }

  async function withClient<T>(op: (client: MailClient) => Promise<T>): Promise<T> {
    const first = new MailClient(await token(), deps);
    try {
      const answer = await op(first);
      online();
      return answer;
    } catch (failure) {
      if (!isRejectedToken(failure)) requestFailed(failure);
    }
    const second = new MailClient(await forcedToken(first.accessToken), deps);
    try {
      const answer = await op(second);
      online();
      return answer;
    } catch (failure) {
      if (isRejectedToken(failure) && !ended) deps.onSessionExpired();
      return requestFailed(failure);
    }
  }

  return {
    connection,
    withClient,
    retryNow() {
      if (connection.peek() !== "offline" || ended) return;
      if (retryTimer !== undefined) clearTimeout(retryTimer);
      retryTimer = undefined;
      deps.onRetry();
    },
    dispose() {
      ended = true;
      if (retryTimer !== undefined) clearTimeout(retryTimer);
      retryTimer = undefined;
    },
  };
}
