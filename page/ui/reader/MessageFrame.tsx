// An HTML mail in a sandboxed frame that sizes itself to its content. The
// page believes a frame message only when it comes from this frame's own
// window, and even then only as data: a height is clamped, a URL goes to the
// host's opener, which applies its own scope.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { buildFrameDocument, clampFrameHeight } from "./frameDocument";
import { useReaderHost } from "./readerHost";

export interface MessageFrameProps {
  /** The decoded HTML body. */
  html: string;
}

interface FrameMessage {
  type?: unknown;
  height?: unknown;
  url?: unknown;
}

export function MessageFrame({ html }: MessageFrameProps) {
  // Built once per body, so redraws of the reader never reload the frame.
  const document = useMemo(() => buildFrameDocument(html), [html]);
  const [height, setHeight] = useState(0);
  const frame = useRef<HTMLIFrameElement>(null);
  const host = useReaderHost();

  useEffect(() => {
    const onMessage = (event: MessageEvent) => {
      const own = frame.current?.contentWindow;
      if (!own || event.source !== own) return;
      const data = event.data as FrameMessage | null;
      if (typeof data !== "object" || data === null) return;
      if (data.type === "iframe-height") {
        const next = clampFrameHeight(data.height);
        if (next !== undefined) setHeight(next);
      } else if (data.type === "open-url" && typeof data.url === "string" && data.url !== "") {
        host.openUrl(data.url).catch(() => {});
      }
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, [host]);

  return (
    <div class="message-frame">
      <iframe
        ref={frame}
        srcdoc={document}
        sandbox="allow-scripts"
        scrolling="no"
        title="Email content"
        style={{ height: `${height}px` }}
      />
    </div>
  );
}
