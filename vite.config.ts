import { defineConfig, type Plugin } from "vite";

// Defaults of the page's endpoint settings; the host overrides them at run time.
const defaults = {
  gmailBase: process.env.TARNWELL_GMAIL_BASE ?? "https://gmail.googleapis.com",
  userinfoBase: process.env.TARNWELL_USERINFO_BASE ?? "https://www.googleapis.com",
  authBase: process.env.TARNWELL_AUTH_BASE ?? "https://accounts.google.com",
};

// The script and the style sheet go into the document itself: one request
// instead of three before the page can start.
function inlineIntoDocument(): Plugin {
  return {
    name: "tarnwell-inline-into-document",
    enforce: "post",
    generateBundle(_options, bundle) {
      const document = Object.values(bundle).find((file) => file.fileName === "index.html");
      if (!document || document.type !== "asset") return;
      let html = String(document.source);
      for (const [name, file] of Object.entries(bundle)) {
        const tagOf = (pattern: RegExp) => html.match(pattern)?.[0];
        if (file.type === "chunk" && file.isEntry) {
          const tag = tagOf(new RegExp(`<script type="module"[^>]*src="/${name}"[^>]*></script>`));
          if (!tag) continue;
          // A script may not hold its own end tag; "<!--" would change how the rest is parsed.
          if (file.code.includes("<!--")) this.error(`${name} holds "<!--" and cannot be inlined`);
          const code = file.code.replace(/<\/(script)/gi, "<\\/$1");
          html = html.replace(tag, () => `<script type="module">${code}</script>`);
          delete bundle[name];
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
  },
});
