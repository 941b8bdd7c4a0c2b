// The HTML body with its cid: images in place as data: URLs. Bodies without
// any are given back at once; otherwise the images are fetched first (the
// frame is built once, with them), and an image that fails stays a cid: URL.
import { useEffect, useState } from "preact/hooks";
import { imageDataUrl, replaceContentIds } from "../../data/mime/inlineImages";
import type { AttachmentInfo } from "../../data/mime/messageStructure";
import { useAttachmentHost } from "./attachmentHost";

export function useInlineImages(messageId: string, html: string, images: readonly AttachmentInfo[]): string | undefined {
  const host = useAttachmentHost();
  const [resolved, setResolved] = useState<string | undefined>(images.length === 0 ? html : undefined);

  useEffect(() => {
    if (images.length === 0) {
      setResolved(html);
      return;
    }
    let live = true;
    setResolved(undefined);
    const urls = new Map<string, string>();
    const fetches = images.map(async (image) => {
      const data = image.data ?? (image.attachmentId ? await host.fetchAttachment(messageId, image.attachmentId, image.size) : undefined);
      const url = data === undefined ? undefined : imageDataUrl(image.mimeType, data);
      if (url) urls.set(image.contentId, url);
    });
    void Promise.allSettled(fetches).then(() => {
      if (live) setResolved(replaceContentIds(html, urls));
    });
    return () => {
      live = false;
    };
  }, [messageId, html, images, host]);

  return resolved;
}
