// Figures for real-world mail: decoding a 10 MB message in the page's code,
// and opening a message with 25 attachments against a plain one in the real
// app (attachment bytes are fetched only when asked for).
//
//   node --import tsx bench/mime.ts --decode-only           # the decode alone, in Node
//   scripts/with-rig --no-dovecot -- node --import tsx bench/mime.ts   # both, the app under the rig
import { startFakeGoogle, type FakeGoogle } from "../devtools/fake-google/client";
import type { GmailMessage } from "../page/data/gmail";
import { messageContent } from "../page/data/mime/messageStructure";
import { startApp, type App } from "../tests/e2e/harness";
import { clearStoredTokens, signIn } from "../tests/e2e/readerSupport";

const RUNS = Number(process.argv.find((arg) => arg.startsWith("--runs="))?.slice(7) ?? 7);

function median(samples: number[]): number {
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function p95(samples: number[]): number {
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * 0.95) - 1)];
}

function row(name: string, samples: number[]): string {
  return `| ${name} | ${median(samples).toFixed(1)} ms | ${p95(samples).toFixed(1)} ms | ${samples.length} |`;
}

// About 10 MB of HTML paragraphs in the given charset's bytes.
function tenMegabytes(charset: "utf-8" | "windows-1251"): Buffer {
  const paragraph =
    charset === "utf-8"
      ? "<p>Grüße aus Köln — a long newsletter paragraph with ümlauts and “quotes”, repeated.</p>\n"
      : "<p>Съешь же ещё этих мягких французских булок, да выпей чаю. Повтор абзаца.</p>\n";
  const bytesPerParagraph = charset === "utf-8" ? Buffer.byteLength(paragraph) : paragraph.length;
  const text = paragraph.repeat(Math.ceil((10 * 1024 * 1024) / bytesPerParagraph));
  if (charset === "utf-8") return Buffer.from(text, "utf8");
  const table = new Map<string, number>();
  const decoder = new TextDecoder("windows-1251");
  for (let byte = 0; byte < 256; byte++) table.set(decoder.decode(Uint8Array.of(byte)), byte);
  return Buffer.from(Array.from(text, (char) => table.get(char) ?? 0x3f));
}

function decodeFigures(): string[] {
  const lines: string[] = [];
  for (const charset of ["utf-8", "windows-1251"] as const) {
    const bytes = tenMegabytes(charset);
    const message: GmailMessage = {
      id: "m1",
      payload: {
        mimeType: "multipart/alternative",
        parts: [
          {
            mimeType: "text/html",
            headers: [{ name: "Content-Type", value: `text/html; charset=${charset}` }],
            body: { size: bytes.length, data: bytes.toString("base64url") },
          },
        ],
      },
    };
    const samples: number[] = [];
    for (let i = 0; i < RUNS + 2; i++) {
      const start = performance.now();
      const content = messageContent(message.payload);
      const took = performance.now() - start;
      if (content.body.content.length < 1_000_000) throw new Error("the body did not decode");
      if (i >= 2) samples.push(took);
    }
    lines.push(row(`Decode ${(bytes.length / 1024 / 1024).toFixed(1)} MB ${charset} HTML (Node, page code)`, samples));
  }
  return lines;
}

function wrap(base64: string): string {
  return base64.match(/.{1,76}/g)!.join("\r\n");
}

function attachmentsRaw(count: number): string {
  const lines = ["From: Archive <archive@example.org>", "To: me@example.com", `Subject: ${count} scans`, "MIME-Version: 1.0", 'Content-Type: multipart/mixed; boundary="b"', ""];
  lines.push("--b", "Content-Type: text/plain; charset=utf-8", "", "The scans you asked for.");
  const scan = Buffer.alloc(200 * 1024, 7).toString("base64");
  for (let i = 0; i < count; i++) {
    lines.push("--b", `Content-Type: application/pdf; name="scan-${i + 1}.pdf"`, `Content-Disposition: attachment; filename="scan-${i + 1}.pdf"`, "Content-Transfer-Encoding: base64", "", wrap(scan));
  }
  lines.push("--b--", "");
  return lines.join("\r\n");
}

function bigHtmlRaw(): string {
  return [
    "From: Big <big@example.org>",
    "To: me@example.com",
    "Subject: Ten megabytes",
    "MIME-Version: 1.0",
    "Content-Type: text/html; charset=windows-1251",
    "Content-Transfer-Encoding: base64",
    "",
    wrap(tenMegabytes("windows-1251").toString("base64")),
    "",
  ].join("\r\n");
}

// The page's own decoding code, bundled and run inside the app's web view on a
// 10 MB message made there: the figure of the engine the page runs on.
const DECODE_IN_PAGE = `
  const mime = window.__benchMime;
  const paragraphs = {
    "utf-8": "<p>Grüße aus Köln — a long newsletter paragraph with ümlauts and “quotes”, repeated.</p>\\n",
    "windows-1251": "<p>Съешь же ещё этих мягких французских булок, да выпей чаю. Повтор абзаца.</p>\\n",
  };
  const charset = args[0];
  const text = paragraphs[charset].repeat(Math.ceil((10 * 1024 * 1024) / (charset === "utf-8" ? 100 : 80)));
  let bytes;
  if (charset === "utf-8") bytes = new TextEncoder().encode(text);
  else {
    const decoder = new TextDecoder(charset);
    const table = new Map();
    for (let b = 0; b < 256; b++) table.set(decoder.decode(Uint8Array.of(b)), b);
    bytes = Uint8Array.from(text, (c) => table.get(c) ?? 63);
  }
  const data = mime.bytesToBase64Url(bytes);
  const payload = { mimeType: "text/html", headers: [{ name: "Content-Type", value: "text/html; charset=" + charset }], body: { size: bytes.length, data } };
  const samples = [];
  for (let i = 0; i < args[1] + 2; i++) {
    const start = performance.now();
    const content = mime.messageContent(payload);
    const took = performance.now() - start;
    if (content.body.content.length < 1000000) throw new Error("the body did not decode");
    if (i >= 2) samples.push(took);
  }
  return { samples, megabytes: bytes.length / 1048576, native: typeof Uint8Array.fromBase64 === "function" };`;

async function decodeInPage(app: App): Promise<string[]> {
  let esbuild: typeof import("esbuild");
  try {
    esbuild = await import("esbuild");
  } catch {
    return ["| Decode in the web view | (esbuild not installed) | | |"];
  }
  const bundle = await esbuild.build({
    stdin: {
      contents: 'export { messageContent } from "./page/data/mime/messageStructure"; export { bytesToBase64Url } from "./page/data/mime/base64";',
      resolveDir: process.cwd(),
      loader: "ts",
    },
    bundle: true,
    format: "iife",
    globalName: "__benchMimeBundle",
    write: false,
  });
  await app.run(`${bundle.outputFiles[0].text}; window.__benchMime = __benchMimeBundle;`);
  const lines: string[] = [];
  for (const charset of ["utf-8", "windows-1251"]) {
    const figure = await app.runAsync<{ samples: number[]; megabytes: number; native: boolean }>(DECODE_IN_PAGE, charset, RUNS);
    lines.push(row(`Decode ${figure.megabytes.toFixed(1)} MB ${charset} HTML (WebKit, page code${figure.native ? ", native base64" : ""})`, figure.samples));
  }
  return lines;
}

// Click on the row to the first frame after the message is in the reader.
const OPEN = `
  const row = document.querySelector('.thread-row[data-thread-id="' + args[0] + '"]');
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const start = performance.now();
  row.click();
  while (!document.querySelector('.thread-reader .message-view .message-text, .thread-reader .message-view iframe')) await frame();
  await frame();
  return performance.now() - start;`;

async function openFigures(): Promise<string[]> {
  await clearStoredTokens();
  const fake: FakeGoogle = await startFakeGoogle({ imap: false, consent: "allow", clientId: process.env.TARNWELL_CLIENT_ID, clientSecret: process.env.TARNWELL_CLIENT_SECRET });
  let app: App | undefined;
  try {
    const plain = await fake.deliver({ from: "Ada <ada@example.org>", subject: "Plain", text: "Just a few lines.\nSee you." });
    const many = await fake.deliver({ raw: Buffer.from(attachmentsRaw(25)).toString("base64url") });
    const big = await fake.deliver({ raw: Buffer.from(bigHtmlRaw()).toString("base64url") });
    app = await startApp({ env: { ...fake.env(), TARNWELL_IMAP_HOST: "127.0.0.1:1" } });
    await signIn(app);
    const cases: [string, string][] = [
      ["Reader open, plain message", plain.threadId],
      ["Reader open, 25 attachments (5 MB)", many.threadId],
      ["Reader open, 10 MB windows-1251 HTML", big.threadId],
    ];
    const samples = new Map<string, number[]>(cases.map(([name]) => [name, []]));
    const fetchedBefore = (await fake.requests({ endpoint: "gmail.messages.attachments.get" })).length;
    // Interleaved; the first open of each is a fetch, later ones come from the store's cache.
    for (let run = 0; run < RUNS + 1; run++) {
      for (const [name, threadId] of cases) {
        await app.waitUntil(`return !!document.querySelector('.thread-row[data-thread-id="${threadId}"]')`, "the row", 30_000);
        const took = await app.runAsync<number>(OPEN, threadId);
        if (run > 0) samples.get(name)!.push(took);
        await app.run("document.querySelector('.reader-back').click()");
        await app.waitForSelector(".thread-row", 20_000);
      }
    }
    const fetched = (await fake.requests({ endpoint: "gmail.messages.attachments.get" })).length - fetchedBefore;
    return [
      ...(await decodeInPage(app)),
      ...cases.map(([name]) => row(`${name} (WebKit, cached thread)`, samples.get(name)!)),
      `| attachments.get requests while opening | ${fetched} | | |`,
    ];
  } finally {
    await app?.stop();
    await fake.stop();
    await clearStoredTokens();
  }
}

const lines = ["| Measure | Median | p95 | n |", "| --- | ---: | ---: | ---: |", ...decodeFigures()];
if (!process.argv.includes("--decode-only")) lines.push(...(await openFigures()));
console.log(lines.join("\n"));
