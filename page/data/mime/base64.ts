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
