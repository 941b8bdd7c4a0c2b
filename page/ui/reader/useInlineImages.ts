// The HTML body with its cid: images in place as data: URLs. Bodies without
// any are given back at once; otherwise the images are fetched first (the
// frame is built once, with them), and an image that fails stays a cid: URL.
// A body drawn already stays drawn while images that came to light since (a
// preview's part tree completing) are fetched.
import { useEffect, useState } from "preact/hooks";
import { imageDataUrl, inlineImageType, replaceContentIds } from "../../data/mime/inlineImages";
import type { AttachmentInfo } from "../../data/mime/messageStructure";
import { useAttachmentHost } from "./attachmentHost";

interface Resolved {
  /** The body the images were put into. */
  from: string;
  html: string;
}

export function useInlineImages(messageId: string, html: string, images: readonly AttachmentInfo[]): string | undefined {
  const host = useAttachmentHost();
  const [resolved, setResolved] = useState<Resolved | undefined>(undefined);

  useEffect(() => {
    if (images.length === 0) {
      setResolved({ from: html, html });
      return;
    }
    let live = true;
    const urls = new Map<string, string>();
    const fetches = images.map(async (image) => {
      const data = image.data ?? (image.attachmentId ? await host.fetchAttachment(messageId, image.attachmentId, image.size) : undefined);
      const type = inlineImageType(image);
      const url = data === undefined || type === undefined ? undefined : imageDataUrl(type, data);
      if (url) urls.set(image.contentId, url);
    });
    void Promise.allSettled(fetches).then(() => {
      if (live) setResolved({ from: html, html: replaceContentIds(html, urls) });
    });
    return () => {
      live = false;
    };
  }, [messageId, html, images, host]);

  if (resolved?.from === html) return resolved.html;
  return images.length === 0 ? html : undefined;
}
