// The document's first script, run as the document is parsed. It holds the keys
// typed until the page's script takes over, draws the stored first screen when
// there is one, and loads the page's script: after the first frame when it drew
// one (so that frame is not held back by the script), at once otherwise.
import { holdEarlyKeys } from "./earlyKeys";
import { drawStoredScreen } from "./storedScreen";
import { DARK_SCHEME_QUERY } from "../ui/themes";

function storageOrNull(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function drawn(): boolean {
  const root = document.getElementById("root");
  if (root === null) return false;
  try {
    return drawStoredScreen(root, {
      storage: storageOrNull(),
      signedIn: window.__TARNWELL_CONFIG__?.signedIn,
      prefersDark: window.matchMedia(DARK_SCHEME_QUERY).matches,
    });
  } catch {
    // The page's own first render replaces whatever is there.
    return false;
  }
}

const mainScript = (document.currentScript as HTMLScriptElement | null)?.dataset.main ?? "";
const loadMain = () => {
  const script = document.createElement("script");
  script.type = "module";
  script.src = mainScript;
  document.body.append(script);
};

holdEarlyKeys(window);
if (drawn()) {
  performance.mark("stored first screen drawn");
  // WebKit shows nothing of a document until its load event (a script inserted
  // before it holds it back): the page's script comes after it and its frame.
  window.addEventListener("load", () => requestAnimationFrame(() => setTimeout(loadMain, 0)), { once: true });
} else {
  loadMain();
}
