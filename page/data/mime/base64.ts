// Base64 and base64url between text and bytes, on the engine's native coder
// when it has one (large attachments and bodies) and atob/btoa otherwise.

interface NativeBase64 {
  fromBase64?: (text: string, options?: { alphabet?: "base64" | "base64url" }) => Uint8Array;
}
interface NativeToBase64 {
  toBase64?: (options?: { alphabet?: "base64" | "base64url"; omitPadding?: boolean }) => string;
}

const native = Uint8Array as unknown as NativeBase64;

function decodeWithAtob(data: string): Uint8Array {
  // atob implements the forgiving base64 decode: white space dropped, padding
  // optional, anything outside the alphabet rejected.
  const binary = atob(data.replaceAll("-", "+").replaceAll("_", "/"));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Bytes of base64 or base64url text, padded or not, ASCII white space ignored. Throws on anything else. */
export function base64ToBytes(data: string): Uint8Array {
  if (native.fromBase64) {
    // The engine's own decoder, when the text is in one alphabet (Gmail's is base64url).
    try {
      return native.fromBase64(data, { alphabet: data.includes("-") || data.includes("_") ? "base64url" : "base64" });
    } catch {
      // Mixed alphabets or odd padding: atob's forgiving decode accepts them.
    }
  }
  return decodeWithAtob(data);
}

function bytesToBinary(bytes: Uint8Array): string {
  // Built in slices so that long inputs stay under the argument limit of
  // String.fromCharCode.
  let binary = "";
  const slice = 0x8000;
  for (let i = 0; i < bytes.length; i += slice) {
    binary += String.fromCharCode(...bytes.subarray(i, i + slice));
  }
  return binary;
}

export function bytesToBase64(bytes: Uint8Array): string {
  const method = (bytes as unknown as NativeToBase64).toBase64;
  if (method) return method.call(bytes);
  return btoa(bytesToBinary(bytes));
}

export function bytesToBase64Url(bytes: Uint8Array): string {
  return bytesToBase64(bytes).replaceAll("+", "-").replaceAll("/", "_").replace(/=+$/, "");
}

interface NativeIntoBase64 {
  setFromBase64?: (text: string, options?: { alphabet?: "base64" | "base64url" }) => { read: number; written: number };
}

/**
 * The bytes of base64url text, written into `buffer` when the engine can
 * (no allocation: for data only looked at once, megabytes of it) and given as
 * a view of it; a new array otherwise, or when the buffer is too small.
 * Throws on text that is not base64url.
 */
export function base64UrlInto(data: string, buffer: Uint8Array): Uint8Array {
  const into = (buffer as unknown as NativeIntoBase64).setFromBase64;
  if (!into || Math.ceil((data.length * 3) / 4) > buffer.length) return base64ToBytes(data);
  const { read, written } = into.call(buffer, data, { alphabet: "base64url" });
  if (read !== data.length) throw new Error("Not base64url");
  return buffer.subarray(0, written);
}
