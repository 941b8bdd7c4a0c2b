// The set-up and teardown the journeys share: a fake Google the app can sign in
// against, the demo mailbox signed out, and one teardown whose order is the same
// for every journey. A journey with steps of its own (another fake, a home made
// differently, the keyring cleared later) lists them at its call site.
import { startFakeGoogle, type FakeGoogle, type StartOptions } from "../../devtools/fake-google/client";
import { clearStoredTokens, makeHome, removeHome, type App, type Home } from "./harness";

/** A fake Google for the app under test: the rig's OAuth client, consent given without a page. */
export function startJourneyFake(options: Omit<StartOptions, "clientId" | "clientSecret"> = {}): Promise<FakeGoogle> {
  return startFakeGoogle({
    consent: "allow",
    clientId: process.env.TARNWELL_CLIENT_ID,
    clientSecret: process.env.TARNWELL_CLIENT_SECRET,
    ...options,
  });
}

/**
 * The demo mailbox's fake and a fresh home, signed out: the rig's keyring is
 * shared by the suite's files, so whatever ran before may have left a token record.
 */
export async function startSignedOutDemo(): Promise<{ fake: FakeGoogle; home: Home }> {
  const fake = await startJourneyFake({ demo: true });
  const home = await makeHome();
  await clearStoredTokens();
  return { fake, home };
}

/** What a journey ends; anything left undefined (a set-up that failed early) is passed over. */
export interface JourneyEnd {
  /** The journey's app, stopped first; its output goes to stderr when TARNWELL_E2E_VERBOSE is set. */
  app?: App;
  /** The journey stopped its app itself, so only its output is left to show. */
  appStopped?: boolean;
  fake?: FakeGoogle;
  /** Servers of the journey's own (e.g. a marker server), closed after the fake. */
  servers?: ({ close(): Promise<void> } | undefined)[];
  /** Clear the rig's token record once more, so that the next file starts signed out. */
  clearTokens?: boolean;
  /** A home the journey made itself, removed last. */
  home?: Home;
}

/**
 * Ends a journey in the one order that holds up: the app before the fake it
 * talks to, the fake before the servers its mail points at, the keyring record
 * once nothing can write it again, the home once nothing runs in it.
 */
export async function endJourney(end: JourneyEnd): Promise<void> {
  if (process.env.TARNWELL_E2E_VERBOSE && end.app) console.error(end.app.output.stderr);
  if (!end.appStopped) await end.app?.stop();
  await end.fake?.stop();
  for (const server of end.servers ?? []) await server?.close();
  if (end.clearTokens) await clearStoredTokens();
  if (end.home) await removeHome(end.home);
}
