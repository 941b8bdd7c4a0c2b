// cid: references of an HTML body (multipart/related) resolved to data: URLs,
// the only form the mail frame's policy admits for them. Pure: the bytes are
// fetched by the caller.

import { typeOfFileName } from "./fileTypes";
import type { AttachmentInfo } from "./messageStructure";

/**
 * The image type a part referred to by cid: is shown as: its own, or, for a
 * part labelled only as bytes (as some mailers label every file), the type
 * its file name gives. Undefined when it is no image.
 */
export function inlineImageType(image: Pick<AttachmentInfo, "mimeType" | "fileName">): string | undefined {
  const own = image.mimeType.toLowerCase();
  if (own.startsWith("image/")) return own;
  if (own !== "application/octet-stream" && own !== "") return undefined;
  const byName = typeOfFileName(image.fileName);
  return byName.startsWith("image/") ? byName : undefined;
}

/** A data: URL for an image part's base64url bytes; undefined for anything that is not an image. */
export function imageDataUrl(mimeType: string, base64Url: string): string | undefined {
  const type = mimeType.toLowerCase();
  if (!/^image\/[a-z0-9.+-]+$/.test(type)) return undefined;
  const base64 = base64Url.replace(/[\s=]+/g, "").replaceAll("-", "+").replaceAll("_", "/");
  const padded = base64 + "=".repeat((4 - (base64.length % 4)) % 4);
  return `data:${type};base64,${padded}`;
}

/** The HTML with every cid: URL that `urls` knows replaced; others stay as written. */
export function replaceContentIds(html: string, urls: ReadonlyMap<string, string>): string {
  if (urls.size === 0) return html;
  return html.replace(/\bcid:([^"'\s)>]+)/gi, (whole, id: string) => {
    let key = id;
    try {
      key = decodeURIComponent(id);
    } catch {
      // Not percent-encoded after all: use it as written.
    }
    return urls.get(key) ?? whole;
  });
}
