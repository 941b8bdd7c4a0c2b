// The desktop's light or dark preference as the Settings portal states it (GNOME's
// and KDE's dark style, which leave the GTK theme as it is), followed from the start
// and live: the page's prefers-color-scheme, and with the theme "system" its palette.
import { execFile, spawn, type ChildProcess } from "node:child_process";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, test } from "node:test";
import type { FakeGoogle } from "../../devtools/fake-google/client";
import { App, clearStoredTokens, projectRoot, startApp } from "./harness";
import { endJourney, startJourneyFake } from "./journeySetup";
import { signIn } from "./readerSupport";

const execFileAsync = promisify(execFile);

let fake: FakeGoogle;
let app: App;
let portal: ChildProcess;

/** Starts the rig's portal stating `colorScheme`; resolves once it owns its name. */
async function startPortal(colorScheme: number): Promise<ChildProcess> {
  const child = spawn("/usr/bin/python3", [path.join(projectRoot, "devtools/rig/appearance.py"), "--color-scheme", String(colorScheme)], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  await new Promise<void>((resolve, reject) => {
    child.stdout?.on("data", (chunk: Buffer) => {
      if (chunk.toString().includes("ready")) resolve();
    });
    child.once("exit", (code) => reject(new Error(`appearance.py ended with ${code}`)));
  });
  return child;
}

/** The user picks another style in the desktop's settings. */
async function setColorScheme(colorScheme: number): Promise<void> {
  await execFileAsync("gdbus", [
    "call", "--session", "--dest", "org.freedesktop.portal.Desktop", "--object-path", "/org/freedesktop/portal/desktop",
    "--method", "org.tarnwell.RigAppearance.SetColorScheme", String(colorScheme),
  ]);
}

const DARK_BG = "#13120a";
const LIGHT_BG = "#f7f7f4";

async function lookIs(dark: boolean, why: string): Promise<void> {
  await app.waitUntil(`return matchMedia("(prefers-color-scheme: dark)").matches === ${dark}`, `prefers-color-scheme ${dark ? "dark" : "light"} ${why}`);
  await app.waitUntil(
    `return getComputedStyle(document.documentElement).getPropertyValue("--bg").trim() === "${dark ? DARK_BG : LIGHT_BG}"`,
    `the ${dark ? "dark" : "light"} palette ${why}`,
  );
}

before(async () => {
  portal = await startPortal(1);
  fake = await startJourneyFake({ demo: true, imap: false });
  await clearStoredTokens();
  app = await startApp({ env: { ...fake.env(), TARNWELL_IMAP_HOST: "127.0.0.1:1" } });
});

after(async () => {
  await endJourney({ app, fake });
  portal?.kill();
});

test("the portal's preference holds from the start and every change applies at once; no preference is the GTK theme's (light here)", { timeout: 120_000 }, async () => {
  await app.run(`localStorage.setItem("inbox-settings", JSON.stringify({ theme: "system" }))`);
  await app.run("location.reload()");
  await signIn(app);
  await lookIs(true, "at start (prefer dark)");
  await setColorScheme(2);
  await lookIs(false, "after prefer light");
  await setColorScheme(1);
  await lookIs(true, "after prefer dark again");
  await setColorScheme(0);
  await lookIs(false, "with no preference");
});
