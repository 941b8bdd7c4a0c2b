// The PKCE pair of one sign-in: a fresh verifier from the secure random source
// and its SHA-256 challenge, both in base64url without padding.

export interface PkcePair {
  verifier: string;
  challenge: string;
}

export type CryptoSource = Pick<Crypto, "getRandomValues" | "subtle">;

export function base64Url(bytes: Uint8Array): string {
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

export async function createPkcePair(source: CryptoSource = globalThis.crypto): Promise<PkcePair> {
  const verifier = base64Url(source.getRandomValues(new Uint8Array(32)));
  const digest = await source.subtle.digest("SHA-256", new TextEncoder().encode(verifier));
  return { verifier, challenge: base64Url(new Uint8Array(digest)) };
}
