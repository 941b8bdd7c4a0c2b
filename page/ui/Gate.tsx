// The root view: decides between the sign-in screen and the signed-in screen,
// and runs the sign-in and sign-out sequences.
import { useCallback, useEffect, useState } from "preact/hooks";
import { clearFirstScreen } from "../data/firstScreenCache";
import { MailboxView } from "./MailboxView";
import { createPkcePair } from "./pkce";
import { useServices, type PageServices } from "./services";

export type SignInState = "undecided" | "signedIn" | "signedOut";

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

export function SignInGate() {
  const { invoke, listen, crypto, storage } = useServices();
  const [state, setState] = useState<SignInState>("undecided");

  useEffect(() => {
    let removed = false;
    let unsubscribe: (() => void) | undefined;
    // Whichever of the answer and the events comes last decides.
    invoke("is_authenticated").then(
      (signedIn) => {
        if (!removed) setState(signedIn ? "signedIn" : "signedOut");
      },
      () => {
        // No answer: the window stays empty.
      },
    );
    listen("auth-complete", (event) => {
      if (!removed) setState(event.payload ? "signedIn" : "signedOut");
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

  const onLogout = useCallback(() => runSignOut(invoke, () => setState("signedOut"), storage), [invoke, storage]);

  if (state === "signedIn") return <MailboxView onLogout={onLogout} />;
  if (state === "signedOut") return <SignInScreen onLogin={onLogin} />;
  return null;
}

export interface SignInScreenProps {
  onLogin: () => void;
}

export function SignInScreen({ onLogin }: SignInScreenProps) {
  return (
    <div class="sign-in">
      <h1 class="sign-in-title">Tarnwell</h1>
      <p class="sign-in-text">Keyboard-first email. Connect your Gmail to get started.</p>
      <button type="button" class="sign-in-button" onClick={() => onLogin()}>
        Connect Gmail
      </button>
    </div>
  );
}
