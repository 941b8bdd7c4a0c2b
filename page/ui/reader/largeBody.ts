// A very large body is shown by its first part until the reader asks for the
// rest: laying out megabytes of mail takes the frame seconds and hundreds of
// megabytes, while the first screen needs a few kilobytes. The first part is
// kept small enough for the frame to load it within a few frames (50,000
// units of a newsletter: about 50 ms; 200,000: about 120 ms).

/** Bodies longer than this (in UTF-16 units, about bytes for most mail) are clipped. */
export const LARGE_BODY_CHARS = 1_000_000;
/** How much of a large body is shown at first. */
export const FIRST_PART_CHARS = 50_000;

export interface BodyPart {
  content: string;
  /** True when `content` is the first part of a longer body. */
  clipped: boolean;
}

/**
 * The first part of a large body, cut before a tag (HTML) or at a line break
 * (text) so that no markup or line is broken; a short body whole.
 */
export function firstPartOf(content: string, isHtml: boolean, limit = FIRST_PART_CHARS): BodyPart {
  if (content.length <= LARGE_BODY_CHARS) return { content, clipped: false };
  return { content: cutFirstPart(content, isHtml, limit), clipped: true };
}

/** The units a large body's first part is cut from: it reads up to and including the one at the limit. */
export const FIRST_PART_READS = FIRST_PART_CHARS + 1;

/** Where a body known to be large is cut; reads only `content`'s first `limit + 1` units. */
export function cutFirstPart(content: string, isHtml: boolean, limit = FIRST_PART_CHARS): string {
  const boundary = isHtml ? content.lastIndexOf("<", limit) : content.lastIndexOf("\n", limit);
  let cut = boundary > 0 ? boundary : limit;
  // Never between the halves of a surrogate pair.
  const before = content.charCodeAt(cut - 1);
  if (before >= 0xd800 && before <= 0xdbff) cut--;
  return content.slice(0, cut);
}
