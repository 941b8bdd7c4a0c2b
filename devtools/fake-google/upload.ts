// Gmail's media upload face (/upload/gmail/v1/...) for the methods that take a
// message (messages.send, drafts.create, drafts.update, drafts.send), and the
// size limits Gmail sets on both faces: its JSON face refuses a request body
// of more than a few megabytes (413), so large messages go up as bytes through
// uploadType=multipart (metadata, then the message) or uploadType=media (the
// message alone), up to 35 MB.

import { googleError, type ApiRequest, type ApiResponse } from "./gmail";

export const UPLOAD_PREFIX = "/upload";
/** The documented maximum of a message uploaded to messages.send and the drafts methods. */
export const MAX_UPLOAD_BYTES = 35 * 1024 * 1024;
/** Where Gmail's JSON face starts refusing bodies: reported at 5 to 8 MB; the stand-in holds to the low end. */
export const MAX_JSON_BODY_BYTES = 5 * 1024 * 1024;

const MESSAGE_METHODS = new Set(["messages.send", "drafts.create", "drafts.update", "drafts.send"]);

export function isUploadPath(path: string): boolean {
  return path.startsWith(UPLOAD_PREFIX + "/");
}

/** The request as the JSON face would have had it, or the refusal. */
export function fromUpload(route: string, req: ApiRequest): { req: ApiRequest } | { response: ApiResponse } {
  if (!MESSAGE_METHODS.has(route)) return { response: googleError(404, "Not Found") };
  if (req.body.length > MAX_UPLOAD_BYTES) return { response: googleError(413, "Request Entity Too Large") };
  const uploadType = new URLSearchParams(req.query).get("uploadType");
  const contentType = req.headers["content-type"] ?? "";
  let metadata: Record<string, unknown> = {};
  let message: Buffer;
  if (uploadType === "media") {
    if (!/^message\//i.test(contentType)) return { response: unsupportedType(contentType) };
    message = req.body;
  } else if (uploadType === "multipart") {
    const parts = multipartRelated(contentType, req.body);
    if (!parts || parts.length !== 2) return { response: googleError(400, "Bad multipart request: a metadata part and a media part are required") };
    const [head, media] = parts as [Part, Part];
    try {
      const parsed: unknown = head.body.length === 0 ? {} : JSON.parse(head.body.toString("utf8"));
      if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) throw new Error("not an object");
      metadata = parsed as Record<string, unknown>;
    } catch {
      return { response: googleError(400, "Invalid JSON payload received in the metadata part") };
    }
    if (!/^message\//i.test(media.type)) return { response: unsupportedType(media.type) };
    message = media.body;
  } else {
    return { response: googleError(400, `Invalid upload type: ${uploadType ?? "none"}`) };
  }
  const raw = message.toString("base64url");
  const json = route === "messages.send" ? { ...metadata, raw } : { ...metadata, message: { ...objectOr(metadata["message"]), raw } };
  return {
    req: {
      ...req,
      path: req.path.slice(UPLOAD_PREFIX.length),
      headers: { ...req.headers, "content-type": "application/json" },
      body: Buffer.from(JSON.stringify(json), "utf8"),
    },
  };
}

/** A JSON request to a message method that is too large for the JSON face. */
export function jsonBodyRefusal(route: string, req: ApiRequest): ApiResponse | null {
  if (!MESSAGE_METHODS.has(route) || req.body.length <= MAX_JSON_BODY_BYTES) return null;
  return googleError(413, "Request Entity Too Large");
}

function unsupportedType(type: string): ApiResponse {
  return googleError(400, `Media type '${type}' is not supported. Valid media types: [message/*]`);
}

function objectOr(value: unknown): Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

interface Part {
  type: string;
  body: Buffer;
}

// A multipart/related body: its parts' Content-Type and bytes.
function multipartRelated(contentType: string, body: Buffer): Part[] | null {
  if (!/^multipart\/related/i.test(contentType)) return null;
  const boundary = /boundary="?([^";]+)"?/i.exec(contentType)?.[1];
  if (!boundary) return null;
  const delimiter = Buffer.from(`--${boundary}`);
  const parts: Part[] = [];
  let at = body.indexOf(delimiter);
  if (at < 0) return null;
  for (;;) {
    const start = at + delimiter.length;
    if (body.subarray(start, start + 2).toString() === "--") return parts;
    const next = body.indexOf(Buffer.concat([Buffer.from("\r\n"), delimiter]), start);
    if (next < 0) return null;
    const part = body.subarray(start + 2, next);
    const split = part.indexOf("\r\n\r\n");
    const headers = split < 0 ? part.toString("latin1") : part.subarray(0, split).toString("latin1");
    const type = /^content-type:\s*(.+)$/im.exec(headers)?.[1]?.trim() ?? "";
    parts.push({ type, body: split < 0 ? Buffer.alloc(0) : part.subarray(split + 4) });
    at = next + 2;
  }
}
