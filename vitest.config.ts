import { defineConfig } from "vitest/config";

export default defineConfig({
  define: { __TARNWELL_DEFAULTS__: JSON.stringify({ gmailBase: "", userinfoBase: "", authBase: "" }) },
  test: {
    environment: "happy-dom",
    // Some tests build megabyte bodies or 2,000-row lists in the DOM stand-in: about
    // 2 s alone, over 10 s beside other suites on a busy machine. A hang still fails.
    testTimeout: 30_000,
    globals: true,
    include: ["page/**/*.test.{ts,tsx}", "devtools/**/*.test.ts"],
  },
});
