// The root view: decides between the sign-in screen and the signed-in screen,
// and runs the sign-in and sign-out sequences.
import { useCallback, useEffect, useState } from "preact/hooks";
import { pageConfig } from "../config";
import { clearFirstScreen } from "../data/firstScreenCache";
import { MailboxView } from "./MailboxView";
import { createPkcePair } from "./pkce";
import { useServices, type PageServices } from "./services";

export type SignInState = "undecided" | "signedIn" | "signedOut" | "expired";

export const SESSION_EXPIRED_TEXT = "Session expired — sign in again";

/**
 * Stops the watcher, deletes the tokens and the stored first screen, then
 * reports signed out. A failed step ends the sequence there.
 */
export async function runSignOut(
  invoke: PageServices["invoke"],
  onSignedOut: () => void,
  storage: PageServices["storage"] = null,
): Promise<void> {
  try {
    await invoke("stop_imap_idle");
    await invoke("logout");
  } catch {
    return;
  }
  clearFirstScreen(storage);
  onSignedOut();
}

/**
 * Gmail rejected even a freshly refreshed token: the stored tokens are of no
 * use, so they go whatever the watcher's stop answers, and the screen changes
 * in any case.
 */
export async function runSessionExpiry(
  invoke: PageServices["invoke"],
  onExpired: () => void,
  storage: PageServices["storage"] = null,
): Promise<void> {
  await invoke("stop_imap_idle").catch(() => undefined);
  await invoke("logout").catch(() => undefined);
  // Nothing of the old account's rows is kept, not even the stored first screen.
  clearFirstScreen(storage);
  onExpired();
}

/**
 * The screen to start with: what the host's start-up configuration says, so
 * that the first render is already the right one; without a flag (or with one
 * that is not a boolean) nothing until the host answers.
 */
export function startState(signedIn: unknown = pageConfig().signedIn): SignInState {
  if (signedIn === true) return "signedIn";
  if (signedIn === false) return "signedOut";
  return "undecided";
}

export function SignInGate() {
  const { invoke, listen, crypto, storage } = useServices();
  const [state, setState] = useState<SignInState>(startState);

  useEffect(() => {
    let removed = false;
    let unsubscribe: (() => void) | undefined;
    // Whichever of the answer and the events comes last decides; the host is
    // asked even when the start-up flag decided the first screen, which a
    // reloaded page may have from before a sign-out.
    invoke("is_authenticated").then(
      (signedIn) => {
        if (!removed) setState(signedIn ? "signedIn" : "signedOut");
      },
      () => {
        // No answer: the window stays empty.
      },
    );
    listen("auth-complete", (event) => {
      if (removed) return;
      // A failed answer belongs to a flow the user left behind (a closed
      // browser tab timing out) once the account is signed in: it changes nothing.
      setState((current) => (event.payload ? "signedIn" : current === "signedIn" ? current : "signedOut"));
    }).then(
      (stop) => {
        if (removed) stop();
        else unsubscribe = stop;
      },
      () => {},
    );
    return () => {
      removed = true;
      unsubscribe?.();
    };
  }, [invoke, listen]);

  const onLogin = useCallback(async () => {
    try {
      const pair = await createPkcePair(crypto);
      await invoke("start_auth_flow", { codeVerifier: pair.verifier, codeChallenge: pair.challenge });
    } catch {
      // The screen stays and the button can be used again; auth-complete decides the rest.
    }
  }, [invoke, crypto]);

  // An expired session keeps saying so: a request that met the account already gone
  // (its record deleted by the refresh that found the grant revoked) signs out too,
  // and that sign-out may end after the expiry's.
  const onLogout = useCallback(
    () => runSignOut(invoke, () => setState((current) => (current === "expired" ? current : "signedOut")), storage),
    [invoke, storage],
  );
  const onSessionExpired = useCallback(
    () => void runSessionExpiry(invoke, () => setState("expired"), storage),
    [invoke, storage],
  );

  if (state === "signedIn") return <MailboxView onLogout={onLogout} onSessionExpired={onSessionExpired} />;
  if (state === "signedOut" || state === "expired") return <SignInScreen onLogin={onLogin} expired={state === "expired"} />;
  return null;
}

export interface SignInScreenProps {
  onLogin: () => void;
  /** The last session ended because Google rejected its tokens. */
  expired?: boolean;
}

export function SignInScreen({ onLogin, expired = false }: SignInScreenProps) {
  return (
    <div class="sign-in">
      <h1 class="sign-in-title">Tarnwell</h1>
      <p class="sign-in-text">{expired ? SESSION_EXPIRED_TEXT : "Keyboard-first email. Connect your Gmail to get started."}</p>
      <button type="button" class="sign-in-button" onClick={() => onLogin()}>
        Connect Gmail
      </button>
    </div>
  );
}
