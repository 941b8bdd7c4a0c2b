// The app as a screen reader sees it, read over AT-SPI from WebKitGTK's accessibility tree:
// the thread list as a listbox whose selected option is announced after "j", the states in
// the rows' names, and names on the buttons, the sidebar, the palette and the compose fields.
// The rig turns the accessibility bridge off for every other test (NO_AT_BRIDGE=1); this app
// alone gets it, and the bus starts the accessibility bus and registry on demand.
import assert from "node:assert/strict";
import { spawn, execFile } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { after, before, test } from "node:test";
import type { FakeGoogle } from "../../devtools/fake-google/client";
import { App, Key, clearStoredTokens, startApp } from "./harness";
import { endJourney, startJourneyFake } from "./journeySetup";
import { signIn } from "./readerSupport";

const here = path.dirname(fileURLToPath(import.meta.url));
const script = path.join(here, "atspi.py");
// The system's Python carries the AT-SPI bindings (python3-gi, gir1.2-atspi-2.0).
const python = "/usr/bin/python3";
const execFileAsync = promisify(execFile);

interface Node {
  depth: number;
  role: string;
  name: string;
  states: string[];
}

let fake: FakeGoogle;
let app: App;

before(async () => {
  fake = await startJourneyFake({ demo: true, imap: false });
  await clearStoredTokens();
  app = await startApp({ env: { ...fake.env(), TARNWELL_IMAP_HOST: "127.0.0.1:1", NO_AT_BRIDGE: "0" } });
  await signIn(app);
});

after(() => endJourney({ app, fake }));

async function tree(): Promise<Node[]> {
  const { stdout } = await execFileAsync(python, [script, "tree"], { maxBuffer: 64 * 1024 * 1024 });
  return stdout
    .split("\n")
    .filter((line) => line.trim())
    .map((line) => JSON.parse(line) as Node);
}

/** The nodes below the first node that matches, down to the next node at its depth. */
function below(nodes: Node[], match: (node: Node) => boolean): Node[] {
  const start = nodes.findIndex(match);
  if (start < 0) return [];
  const end = nodes.findIndex((node, i) => i > start && node.depth <= nodes[start].depth);
  return nodes.slice(start + 1, end < 0 ? undefined : end);
}

/** Waits until the tree has a node that matches. */
async function treeWith(match: (node: Node) => boolean, what: string): Promise<Node[]> {
  const deadline = Date.now() + 20_000;
  for (;;) {
    const nodes = await tree();
    if (nodes.some(match)) return nodes;
    if (Date.now() > deadline) assert.fail(`no ${what} in the accessibility tree:\n${nodes.map((n) => `${"  ".repeat(n.depth)}${n.role} ${JSON.stringify(n.name)}`).join("\n").slice(0, 4000)}`);
    await new Promise((resolve) => setTimeout(resolve, 300));
  }
}

/** Starts watching focus changes; `stop` ends the watcher and gives the focused nodes in order. */
async function watchFocus(): Promise<{ stop: () => Promise<Node[]> }> {
  const child = spawn(python, [script, "watch", "30"], { stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  let errors = "";
  child.stderr.on("data", (chunk: Buffer) => (errors += chunk.toString()));
  await new Promise<void>((resolve, reject) => {
    child.stdout.on("data", (chunk: Buffer) => {
      output += chunk.toString();
      if (output.startsWith("ready\n")) resolve();
    });
    child.once("exit", (code) => reject(new Error(`atspi.py watch ended (${code}): ${errors}`)));
  });
  return {
    stop: async () => {
      child.kill("SIGTERM");
      return output
        .split("\n")
        .slice(1)
        .filter((line) => line.trim())
        .map((line) => JSON.parse(line) as Node);
    },
  };
}

const selectedRowName = () => app.run<string>("return document.querySelector('.thread-row.selected').getAttribute('aria-label')");

test("the thread list is a listbox of named options, and j announces the newly selected one", async () => {
  const nodes = await treeWith((node) => node.role === "list box" && node.name === "Inbox", "listbox named Inbox");
  const options = below(nodes, (node) => node.role === "list box" && node.name === "Inbox").filter((node) => node.role === "list item");
  const rows = await app.run<number>("return document.querySelectorAll('.thread-row').length");
  assert.equal(options.length, rows);
  const selected = options.filter((option) => option.states.includes("selected"));
  assert.deepEqual(selected.map((option) => option.name), [await selectedRowName()]);
  const unread = await app.run<number>("return document.querySelectorAll('.thread-row .thread-row-subject.unread').length");
  assert.ok(unread > 0, "the demo inbox has unread threads");
  assert.equal(options.filter((option) => option.name.startsWith("Unread, ")).length, unread);
  assert.ok(options.some((option) => /^(Unread, )?Starred, /.test(option.name)), "no starred row named as such");

  const focus = await watchFocus();
  await app.press("j");
  await app.waitUntil("return document.querySelectorAll('.thread-row')[1].classList.contains('selected')", "the second row selected");
  const expected = await selectedRowName();
  const deadline = Date.now() + 10_000;
  let announced: Node[] = [];
  while (Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 300));
    const nodes = await tree();
    if (nodes.some((node) => node.role === "list item" && node.name === expected && node.states.includes("focused"))) break;
  }
  announced = await focus.stop();
  assert.ok(
    announced.some((node) => node.role === "list item" && node.name === expected),
    `focus events: ${JSON.stringify(announced)}; expected ${expected}`,
  );
  const after = await tree();
  // The window, the view and the document hold the focus too; of the list's items only one.
  const focused = after.filter((node) => node.role === "list item" && node.states.includes("focused"));
  assert.deepEqual(focused.map((node) => [node.role, node.name]), [["list item", expected]]);
  assert.ok(focused[0].states.includes("selected"));
});

test("buttons, sidebar entries, the palette and the compose fields have names", async () => {
  const nodes = await tree();
  const buttons = nodes.filter((node) => node.role === "push button").map((node) => node.name);
  for (const name of ["Compose", "Inbox", "Starred", "Sent", "Refresh", "Sign out"]) assert.ok(buttons.includes(name), `no button ${name}: ${buttons}`);
  assert.deepEqual(buttons.filter((name) => name.trim() === ""), []);
  assert.ok(nodes.some((node) => node.role === "landmark" || node.name === "Mailboxes"), "the sidebar is not named");

  await app.driver.actions({ async: true }).keyDown(Key.CONTROL).sendKeys("k").keyUp(Key.CONTROL).perform();
  await app.waitForSelector("[data-testid=command-palette] input");
  const palette = await treeWith((node) => node.role === "list box" && node.name === "Commands", "the palette's listbox");
  assert.ok(palette.some((node) => node.role === "dialog" && node.name === "Command palette"));
  assert.ok(palette.some((node) => node.role === "combo box" && node.name === "Command" && node.states.includes("expanded")));
  const commands = below(palette, (node) => node.role === "list box" && node.name === "Commands").filter((node) => node.role === "list item");
  assert.ok(commands.length > 5 && commands.every((node) => node.name !== ""), JSON.stringify(commands));
  // The combo box's active descendant is what a screen reader reads as focused.
  const current = commands.filter((node) => node.states.includes("focused"));
  assert.deepEqual(current.map((node) => [node.name, node.states.includes("selected")]), [[commands[0].name, true]]);
  await app.press(Key.ESCAPE);

  await app.press("c");
  await app.waitForSelector(".compose-form");
  const compose = await treeWith((node) => node.role === "entry" && node.name === "Subject", "the compose fields");
  const entries = compose.filter((node) => node.role === "entry" || node.role === "text").map((node) => node.name);
  for (const name of ["Subject", "Message"]) assert.ok(entries.includes(name), `no field ${name}: ${entries}`);
  // The recipient field offers suggestions, so it is a combo box.
  const combos = compose.filter((node) => node.role === "combo box").map((node) => node.name);
  assert.ok(combos.includes("To"), `no combo box To: ${combos}`);
  await app.screenshot("accessibility-compose-focus");
  await app.press(Key.ESCAPE);
});
