// Endpoint bases of the page. The host injects them before the page's script
// runs (window.__TARNWELL_CONFIG__); the build defaults apply otherwise.

export interface PageConfig {
  gmailBase: string;
  userinfoBase: string;
  authBase: string;
}

declare global {
  interface Window {
    __TARNWELL_CONFIG__?: Partial<PageConfig>;
  }
}

declare const __TARNWELL_DEFAULTS__: PageConfig;

function buildDefaults(): PageConfig {
  return typeof __TARNWELL_DEFAULTS__ !== "undefined"
    ? __TARNWELL_DEFAULTS__
    : { gmailBase: "", userinfoBase: "", authBase: "" };
}

export function pageConfig(): PageConfig {
  const injected = typeof window !== "undefined" ? window.__TARNWELL_CONFIG__ : undefined;
  return { ...buildDefaults(), ...injected };
}
