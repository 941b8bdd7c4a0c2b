// Endpoint bases of the page and what the host knows of its rendering. The host
// injects them before the page's script runs (window.__TARNWELL_CONFIG__); the
// build defaults apply otherwise.

export interface PageConfig {
  gmailBase: string;
  userinfoBase: string;
  authBase: string;
  /** The web view draws without a GPU: effects such as a backdrop blur cost a frame or many. */
  softwareRendering?: boolean;
  /** Whether tokens are stored, when the host knew at the page's start; absent otherwise. */
  signedIn?: boolean;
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
