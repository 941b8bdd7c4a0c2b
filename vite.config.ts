import { build, defineConfig, type Plugin, type Rollup } from "vite";

// Defaults of the page's endpoint settings; the host overrides them at run time.
const defaults = {
  gmailBase: process.env.TARNWELL_GMAIL_BASE ?? "https://gmail.googleapis.com",
  userinfoBase: process.env.TARNWELL_USERINFO_BASE ?? "https://www.googleapis.com",
  authBase: process.env.TARNWELL_AUTH_BASE ?? "https://accounts.google.com",
};

// The document's first script (page/boot/boot.ts), on its own: one classic
// script with everything it uses, no module of the page's script shared.
async function bootScript(): Promise<string> {
  const result = await build({
    configFile: false,
    logLevel: "warn",
    build: {
      write: false,
      minify: true,
      lib: { entry: "page/boot/boot.ts", formats: ["iife"], name: "tarnwellBoot" },
    },
  });
  const outputs = (Array.isArray(result) ? result : [result]) as Rollup.RollupOutput[];
  const chunk = outputs[0]?.output.find((file) => file.type === "chunk");
  if (!chunk || chunk.type !== "chunk") throw new Error("the boot script was not built");
  return chunk.code;
}

// The style sheet and the first script go into the document itself; the page's
// script stays a file of its own, which the first script loads (after the first
// frame when it drew the stored first screen, at once otherwise).
function inlineIntoDocument(): Plugin {
  return {
    name: "tarnwell-inline-into-document",
    enforce: "post",
    async generateBundle(_options, bundle) {
      const document = Object.values(bundle).find((file) => file.fileName === "index.html");
      if (!document || document.type !== "asset") return;
      let html = String(document.source);
      // A script may not hold its own end tag; "<!--" would change how the rest is parsed.
      const inlineScript = (name: string, code: string) => {
        if (code.includes("<!--")) this.error(`${name} holds "<!--" and cannot be inlined`);
        return code.replace(/<\/(script)/gi, "<\\/$1");
      };
      for (const [name, file] of Object.entries(bundle)) {
        const tagOf = (pattern: RegExp) => html.match(pattern)?.[0];
        if (file.type === "chunk" && file.isEntry) {
          const tag = tagOf(new RegExp(`<script type="module"[^>]*src="/${name}"[^>]*></script>`));
          if (!tag) continue;
          const boot = inlineScript("the boot script", await bootScript());
          // At the end of the body: it draws into the root element, which must be there.
          html = html.replace(tag, "").replace("</body>", () => `<script data-main="/${name}">${boot}</script>\n  </body>`);
        } else if (file.type === "asset" && name.endsWith(".css")) {
          const tag = tagOf(new RegExp(`<link rel="stylesheet"[^>]*href="/${name}"[^>]*>`));
          if (!tag) continue;
          const css = String(file.source).replace(/<\/(style)/gi, "<\\/$1");
          html = html.replace(tag, () => `<style>${css}</style>`);
          delete bundle[name];
        }
      }
      document.source = html;
    },
  };
}

export default defineConfig({
  root: "page",
  plugins: [inlineIntoDocument()],
  base: "/",
  define: { __TARNWELL_DEFAULTS__: JSON.stringify(defaults) },
  build: {
    outDir: process.env.TARNWELL_PAGE_OUT ?? "../build/page-dist",
    emptyOutDir: true,
    modulePreload: false,
    // Escaped, the script's text is ASCII: WebKit keeps it as 8-bit text shared
    // with the loaded bytes, instead of a 16-bit copy of twice its size.
    rolldownOptions: { output: { charset: "ascii" } },
  },
});
