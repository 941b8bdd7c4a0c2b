import { defineConfig } from "vitest/config";

export default defineConfig({
  define: { __TARNWELL_DEFAULTS__: JSON.stringify({ gmailBase: "", userinfoBase: "", authBase: "" }) },
  test: {
    environment: "happy-dom",
    globals: true,
    include: ["page/**/*.test.{ts,tsx}", "devtools/**/*.test.ts"],
  },
});
