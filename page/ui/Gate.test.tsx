import { afterEach } from "vitest";
import { render, screen, fireEvent, waitFor, act } from "@testing-library/preact";
import { SignInGate } from "./Gate";
import { createPkcePair } from "./pkce";
import { ServicesContext } from "./services";
import { fakeServices, fakeStore, row } from "../testing/serviceDoubles";
import { FIRST_SCREEN_KEY, FIRST_SCREEN_MARKUP_KEY } from "../data/firstScreenCache";

function mountGate() {
  const world = fakeServices();
  const view = render(
    <ServicesContext.Provider value={world.services}>
      <SignInGate />
    </ServicesContext.Provider>,
  );
  return { ...world, ...view };
}

const flush = () => act(async () => {});

const signInShown = () => screen.queryByRole("button", { name: "Connect Gmail" }) !== null;
const mailboxShown = () => screen.queryByRole("button", { name: "Sign out" }) !== null;

describe("sign-in gate", () => {
  it("stays empty until is_authenticated answers, then shows the mailbox without the sign-in screen", async () => {
    const { bridge, container } = mountGate();
    await flush();
    expect(container.innerHTML).toBe("");
    bridge.answer("is_authenticated", true);
    await flush();
    expect(mailboxShown()).toBe(true);
    expect(signInShown()).toBe(false);
  });

  it("shows the sign-in screen with its texts when not signed in", async () => {
    const { bridge } = mountGate();
    bridge.answer("is_authenticated", false);
    await flush();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Tarnwell");
    expect(screen.getByText("Keyboard-first email. Connect your Gmail to get started.")).toBeTruthy();
    expect(signInShown()).toBe(true);
  });

  it("stays empty when is_authenticated fails", async () => {
    const { bridge, container } = mountGate();
    bridge.fail("is_authenticated", "broken");
    await flush();
    expect(container.innerHTML).toBe("");
  });

  it("signs in on auth-complete true; a false answer of a flow left behind never signs out", async () => {
    const { bridge } = mountGate();
    bridge.answer("is_authenticated", false);
    await flush();
    act(() => bridge.emit("auth-complete", false));
    expect(signInShown()).toBe(true);
    act(() => bridge.emit("auth-complete", true));
    expect(mailboxShown()).toBe(true);
    // The first of two clicks times out five minutes after the second finished.
    act(() => bridge.emit("auth-complete", false));
    expect(mailboxShown()).toBe(true);
    expect(signInShown()).toBe(false);
  });

  it("ends an expired session: deletes the tokens even when the watcher's stop fails, and says why", async () => {
    let expire: (() => void) | undefined;
    const world = fakeServices();
    world.services.createThreadListStore = (_onLogout, onSessionExpired) => {
      expire = onSessionExpired;
      return fakeStore([row("old")]).store;
    };
    render(
      <ServicesContext.Provider value={world.services}>
        <SignInGate />
      </ServicesContext.Provider>,
    );
    world.bridge.answer("is_authenticated", true);
    await flush();
    expect(screen.getByText("Sender old")).toBeTruthy();
    world.storage.items.set(FIRST_SCREEN_KEY, "[]");
    world.storage.items.set(FIRST_SCREEN_MARKUP_KEY, "markup");
    act(() => expire!());
    world.bridge.fail("stop_imap_idle", "not running");
    await flush();
    world.bridge.answer("logout", null);
    await flush();
    await flush();
    expect(world.bridge.names().slice(-2)).toEqual(["stop_imap_idle", "logout"]);
    expect(screen.getByText("Session expired — sign in again")).toBeTruthy();
    expect(signInShown()).toBe(true);
    expect(screen.queryByText("Sender old")).toBeNull();
    expect(world.storage.items.has(FIRST_SCREEN_KEY)).toBe(false);
    expect(world.storage.items.has(FIRST_SCREEN_MARKUP_KEY)).toBe(false);
  });

  // Both end a session whose grant was revoked: the request whose forced refresh found it
  // gone (an expiry), and another that asked for a token after the record had gone (a sign-out).
  it.each(["the sign-out first", "the expiry first"])("says the session expired whichever of the two ends last: %s", async (first) => {
    let expire: (() => void) | undefined;
    let signOut: (() => void) | undefined;
    const world = fakeServices();
    world.services.createThreadListStore = (onLogout, onSessionExpired) => {
      signOut = onLogout;
      expire = onSessionExpired;
      return fakeStore([row("old")]).store;
    };
    render(
      <ServicesContext.Provider value={world.services}>
        <SignInGate />
      </ServicesContext.Provider>,
    );
    world.bridge.answer("is_authenticated", true);
    await flush();
    act(() => expire!());
    act(() => signOut!());
    await flush();
    // Each sequence asks stop_imap_idle and then logout. The expiry asked first; the
    // sequence whose stop is answered first asks for its logout first, and ends first.
    const answerInOrder = async (name: "stop_imap_idle" | "logout", order: number[]) => {
      const pending = [...(world.bridge.pending.get(name) ?? [])];
      expect(pending, name).toHaveLength(2);
      world.bridge.pending.set(name, []);
      for (const index of order) {
        pending[index]!.resolve(null);
        await flush();
      }
    };
    await answerInOrder("stop_imap_idle", first === "the sign-out first" ? [1, 0] : [0, 1]);
    await answerInOrder("logout", [0, 1]);
    expect(screen.getByText("Session expired — sign in again")).toBeTruthy();
    expect(screen.queryByText("Sender old")).toBeNull();
  });

  it("lets an auth-complete that comes first decide, and a later answer win", async () => {
    const { bridge } = mountGate();
    await flush();
    act(() => bridge.emit("auth-complete", true));
    expect(mailboxShown()).toBe(true);
    bridge.answer("is_authenticated", false);
    await flush();
    expect(signInShown()).toBe(true);
  });

  it("ends the auth-complete subscription when removed", async () => {
    const { bridge, unmount } = mountGate();
    await flush();
    expect(bridge.handlers.get("auth-complete")?.size).toBe(1);
    unmount();
    expect(bridge.handlers.get("auth-complete")?.size).toBe(0);
  });

  it("starts one flow per click, each with a fresh 43-character base64url pair", async () => {
    const { bridge } = mountGate();
    bridge.answer("is_authenticated", false);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Connect Gmail" }));
    fireEvent.click(screen.getByRole("button", { name: "Connect Gmail" }));
    await waitFor(() => expect(bridge.names().filter((name) => name === "start_auth_flow")).toHaveLength(2));
    const pairs = bridge.calls
      .filter((call) => call.name === "start_auth_flow")
      .map((call) => call.args as { codeVerifier: string; codeChallenge: string });
    for (const { codeVerifier, codeChallenge } of pairs) {
      for (const text of [codeVerifier, codeChallenge]) {
        expect(text).toHaveLength(43);
        expect(text).toMatch(/^[A-Za-z0-9_-]+$/);
      }
      const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(codeVerifier)));
      expect(Buffer.from(digest).toString("base64url")).toBe(codeChallenge);
    }
    expect(pairs[0]!.codeChallenge).not.toBe(pairs[1]!.codeChallenge);
    expect(signInShown()).toBe(true);
  });

  it("keeps the sign-in screen usable after start_auth_flow fails", async () => {
    const { bridge } = mountGate();
    bridge.answer("is_authenticated", false);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Connect Gmail" }));
    await waitFor(() => expect(bridge.pending.get("start_auth_flow")?.length).toBe(1));
    bridge.fail("start_auth_flow", "Failed to open browser");
    await flush();
    expect(signInShown()).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Connect Gmail" }));
    await waitFor(() => expect(bridge.names().filter((name) => name === "start_auth_flow")).toHaveLength(2));
  });

  it("signs out by stopping the watcher, then logging out, and changes the screen only after both", async () => {
    const { bridge, storage } = mountGate();
    storage.items.set(FIRST_SCREEN_KEY, "rows");
    storage.items.set(FIRST_SCREEN_MARKUP_KEY, "markup");
    bridge.answer("is_authenticated", true);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    await flush();
    expect(bridge.names().slice(-1)).toEqual(["stop_imap_idle"]);
    bridge.answer("stop_imap_idle", null);
    await flush();
    expect(bridge.names().slice(-2)).toEqual(["stop_imap_idle", "logout"]);
    expect(mailboxShown()).toBe(true);
    expect(storage.getItem(FIRST_SCREEN_KEY)).toBe("rows");
    bridge.answer("logout", null);
    await flush();
    expect(signInShown()).toBe(true);
    // The stored first screen of the Inbox goes with the tokens, its markup with it.
    expect(storage.getItem(FIRST_SCREEN_KEY)).toBeNull();
    expect(storage.getItem(FIRST_SCREEN_MARKUP_KEY)).toBeNull();
  });

  it.each([
    ["stop_imap_idle", ["stop_imap_idle"]],
    ["logout", ["stop_imap_idle", "logout"]],
  ] as const)("stops the sign-out sequence when %s fails", async (failing, sent) => {
    const { bridge, storage } = mountGate();
    storage.items.set(FIRST_SCREEN_KEY, "rows");
    bridge.answer("is_authenticated", true);
    await flush();
    const before = bridge.calls.length;
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    await flush();
    if (failing === "logout") {
      bridge.answer("stop_imap_idle", null);
      await flush();
    }
    bridge.fail(failing, "Secret store error");
    await flush();
    expect(bridge.names().slice(before)).toEqual(sent);
    expect(mailboxShown()).toBe(true);
    expect(storage.getItem(FIRST_SCREEN_KEY)).toBe("rows");
  });
});

describe("the signed-in flag of the start-up configuration", () => {
  afterEach(() => {
    delete window.__TARNWELL_CONFIG__;
  });

  it("draws the mailbox in the first render when signed in, and still asks the host", async () => {
    window.__TARNWELL_CONFIG__ = { signedIn: true };
    const { bridge } = mountGate();
    expect(mailboxShown()).toBe(true);
    expect(bridge.calls.some((call) => call.name === "is_authenticated")).toBe(true);
    bridge.answer("is_authenticated", true);
    await flush();
    expect(mailboxShown()).toBe(true);
  });

  it("draws the sign-in screen in the first render when signed out", () => {
    window.__TARNWELL_CONFIG__ = { signedIn: false };
    mountGate();
    expect(signInShown()).toBe(true);
    expect(mailboxShown()).toBe(false);
  });

  it("gives way to the host's answer: a flag from before a sign-out shows the sign-in screen", async () => {
    window.__TARNWELL_CONFIG__ = { signedIn: true };
    const { bridge } = mountGate();
    bridge.answer("is_authenticated", false);
    await flush();
    expect(signInShown()).toBe(true);
  });

  it.each([
    ["absent", {}],
    ["not a boolean", { signedIn: "yes" }],
    ["null", { signedIn: null }],
  ])("waits for the host when the flag is %s", async (_, config) => {
    window.__TARNWELL_CONFIG__ = config as Record<string, unknown>;
    const { bridge, container } = mountGate();
    expect(container.innerHTML).toBe("");
    bridge.answer("is_authenticated", true);
    await flush();
    expect(mailboxShown()).toBe(true);
  });
});

describe("PKCE pair", () => {
  it("draws the verifier from 32 random bytes", async () => {
    const bytes = new Uint8Array(32).fill(0xfb);
    const source = {
      getRandomValues: <T extends ArrayBufferView | null>(array: T) => {
        (array as unknown as Uint8Array).set(bytes);
        return array;
      },
      subtle: crypto.subtle,
    };
    const pair = await createPkcePair(source as unknown as Crypto);
    // 0xfb bytes encode to "+" and "/" in standard base64, so this shows the replacement.
    expect(pair.verifier).toBe(Buffer.from(bytes).toString("base64url"));
    expect(pair.verifier).toHaveLength(43);
  });
});
