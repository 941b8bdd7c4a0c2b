import { defineConfig } from "vite";

// Defaults of the page's endpoint settings; the host overrides them at run time.
const defaults = {
  gmailBase: process.env.TARNWELL_GMAIL_BASE ?? "https://gmail.googleapis.com",
  userinfoBase: process.env.TARNWELL_USERINFO_BASE ?? "https://www.googleapis.com",
  authBase: process.env.TARNWELL_AUTH_BASE ?? "https://accounts.google.com",
};

export default defineConfig({
  root: "page",
  base: "/",
  define: { __TARNWELL_DEFAULTS__: JSON.stringify(defaults) },
  build: {
    outDir: process.env.TARNWELL_PAGE_OUT ?? "../build/page-dist",
    emptyOutDir: true,
    modulePreload: false,
  },
});
