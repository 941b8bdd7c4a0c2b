// An HTML mail in a sandboxed frame that sizes itself to its content. The
// page believes a frame message only when it comes from this frame's own
// window, and even then only as data: a height is clamped, a link is resolved
// here and opened at most once a second, only while the user is at the
// window, and after asking when its text names another host.
import { useContext, useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { KeyOwnerContext } from "../keyField";
import { forwardedPress } from "../keymap";
import { buildFrameDocument, clampFrameHeight, frameOverflows, type RemoteContent } from "./frameDocument";
import { setFrameScroller } from "./frameScrollers";
import { describeMailLink, mismatchQuestion, resolveMailLink } from "./linkTarget";
import { useReaderHost } from "./readerHost";
import { useReaderStatus } from "./readerStatus";

/** Opens from one frame closer together than this are dropped. */
export const MIN_OPEN_INTERVAL_MS = 1000;

export interface MessageFrameProps {
  /** The decoded HTML body. */
  html: string;
  /** Whether the mail's remote content may load; held back unless given. */
  remote?: RemoteContent;
  /** The frame's policy held back a remote load. */
  onRemoteBlocked?: () => void;
}

interface FrameMessage {
  type?: unknown;
  height?: unknown;
  url?: unknown;
  text?: unknown;
  top?: unknown;
  key?: unknown;
  ctrl?: unknown;
  meta?: unknown;
  shift?: unknown;
  code?: unknown;
  capsLock?: unknown;
  max?: unknown;
  seq?: unknown;
}

/**
 * A tall mail's document scroll as the page knows it. The page's own orders
 * count at once, so keys typed faster than the frame answers add up; a report
 * from the frame is believed once it has followed every order sent (`seq`).
 */
interface InnerScrollState {
  top: number;
  max: number;
  sent: number;
}

const isFiniteNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

export function MessageFrame({ html, remote = "blocked", onRemoteBlocked }: MessageFrameProps) {
  // Built once per body and permission, so redraws of the reader never reload the frame.
  const document = useMemo(() => buildFrameDocument(html, { remote }), [html, remote]);
  const [height, setHeight] = useState(0);
  // A mail taller than the page's tallest frame scrolls inside it.
  const [scrolls, setScrolls] = useState(false);
  const frame = useRef<HTMLIFrameElement>(null);
  const host = useReaderHost();
  const keyOwner = useContext(KeyOwnerContext);
  const status = useReaderStatus();
  const lastOpen = useRef(Number.NEGATIVE_INFINITY);
  const inner = useRef<InnerScrollState>({ top: 0, max: 0, sent: 0 });
  const latest = useRef({ onRemoteBlocked, status });
  latest.current = { onRemoteBlocked, status };

  // The document goes in once the host expects it; without that the host
  // refuses the frame's load, as it refuses a mail that reloads itself.
  useLayoutEffect(() => {
    const element = frame.current;
    if (!element) return undefined;
    let current = true;
    const load = () => {
      if (!current) return;
      inner.current = { top: 0, max: 0, sent: 0 };
      element.srcdoc = document;
    };
    if (host.prepareFrame) host.prepareFrame(remote).then(load, load);
    else load();
    return () => {
      current = false;
      host.releaseFrame?.(remote);
    };
  }, [document]);

  // The reader's scroll keys move a tall mail's document through this frame,
  // from the same commit that lets it scroll: a key taken between that commit and
  // the next paint would otherwise scroll the area alone, as for a short mail.
  useLayoutEffect(() => {
    const element = frame.current;
    if (!element || !scrolls) return undefined;
    setFrameScroller(element, {
      position: () => ({ top: inner.current.top, max: inner.current.max }),
      scrollTo: (top) => {
        const state = inner.current;
        state.top = top;
        state.sent += 1;
        // The frame's origin is opaque, so no target origin can name it; the frame
        // follows only messages whose source is this page's window.
        element.contentWindow?.postMessage({ type: "scroll-frame", top, seq: state.sent }, "*");
      },
    });
    return () => setFrameScroller(element, null);
  }, [scrolls]);

  useEffect(() => {
    const openLink = (url: unknown, text: unknown) => {
      if (typeof url !== "string" || url === "") return;
      if (host.userPresent && !host.userPresent()) return;
      const now = Date.now();
      if (now - lastOpen.current < MIN_OPEN_INTERVAL_MS) return;
      const target = resolveMailLink(url);
      if (target.kind === "refused") {
        latest.current.status.show(target.reason);
        return;
      }
      lastOpen.current = now;
      const question = mismatchQuestion(target.url, typeof text === "string" ? text : "");
      if (question !== undefined && !host.confirm?.(`${question}\n\nOpen it anyway?`)) return;
      host.openUrl(target.url).catch(() => {});
    };
    const scrollTo = (top: unknown) => {
      const element = frame.current;
      const area = element?.closest(".reader-messages");
      if (!element || !area || typeof top !== "number" || !Number.isFinite(top)) return;
      const offset = element.getBoundingClientRect().top - area.getBoundingClientRect().top;
      area.scrollTop += offset + Math.max(0, top);
    };
    const innerScrolled = (data: FrameMessage) => {
      const state = inner.current;
      if (!isFiniteNumber(data.top) || !isFiniteNumber(data.max) || !isFiniteNumber(data.seq)) return;
      state.max = Math.max(0, data.max);
      if (data.seq === state.sent) state.top = Math.max(0, Math.min(state.max, data.top));
    };
    const onMessage = (event: MessageEvent) => {
      const own = frame.current?.contentWindow;
      if (!own || event.source !== own) return;
      const data = event.data as FrameMessage | null;
      if (typeof data !== "object" || data === null) return;
      if (data.type === "iframe-height") {
        const next = clampFrameHeight(data.height);
        if (next !== undefined) {
          setHeight(next);
          setScrolls(frameOverflows(data.height));
        }
      } else if (data.type === "open-url") {
        openLink(data.url, data.text);
      } else if (data.type === "link-hover") {
        latest.current.status.show(typeof data.url === "string" ? describeMailLink(data.url) : null);
      } else if (data.type === "scroll-to") {
        scrollTo(data.top);
      } else if (data.type === "frame-scroll") {
        innerScrolled(data);
      } else if (data.type === "remote-blocked") {
        latest.current.onRemoteBlocked?.();
      } else if (data.type === "key" && typeof data.key === "string" && data.key !== "") {
        // Keys typed while the mail has the focus: the page's keys as if typed on the page.
        keyOwner?.press(
          forwardedPress(data.key, data.ctrl === true, data.meta === true, data.shift === true, {
            code: typeof data.code === "string" ? data.code : undefined,
            capsLock: data.capsLock === true,
          }),
        );
      }
    };
    window.addEventListener("message", onMessage);
    return () => {
      window.removeEventListener("message", onMessage);
      latest.current.status.show(null);
    };
  }, [host, keyOwner]);

  return (
    <div class="message-frame">
      <iframe
        ref={frame}
        sandbox="allow-scripts"
        referrerpolicy="no-referrer"
        scrolling={scrolls ? "auto" : "no"}
        title="Email content"
        style={{ height: `${height}px` }}
      />
    </div>
  );
}
