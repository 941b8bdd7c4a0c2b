// A large message goes to Gmail through its upload face as bytes: the JSON
// face refuses request bodies beyond a few megabytes (413), and the bytes are
// a quarter smaller than their base64 in JSON. uploadType=multipart: a JSON
// part with the method's other members (threadId, the draft's id), then the
// message itself as message/rfc822.

/** Messages whose MIME text is larger than this go up through the upload face. */
export const UPLOAD_ABOVE_BYTES = 256 * 1024;

const ascii = new TextEncoder();

export interface UploadBody {
  contentType: string;
  body: Uint8Array<ArrayBuffer>;
}

function randomBoundary(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(12));
  // "=_" occurs in neither base64 nor quoted-printable nor our JSON, so the message cannot hold the delimiter.
  return "=_upload" + Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

export function multipartUpload(metadata: object, message: Uint8Array, boundary: string = randomBoundary()): UploadBody {
  const head = ascii.encode(
    `--${boundary}\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n${JSON.stringify(metadata)}\r\n--${boundary}\r\nContent-Type: message/rfc822\r\n\r\n`,
  );
  const tail = ascii.encode(`\r\n--${boundary}--\r\n`);
  const body = new Uint8Array(head.length + message.length + tail.length);
  body.set(head, 0);
  body.set(message, head.length);
  body.set(tail, head.length + message.length);
  return { contentType: `multipart/related; boundary="${boundary}"`, body };
}
