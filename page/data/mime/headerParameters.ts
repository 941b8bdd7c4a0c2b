// Parameters of a MIME header value (RFC 2045): name=token or name="quoted
// string" with backslash escapes, separated by ";", in any order.

/** The parameters of a header value such as Content-Type, names in lower case. */
export function headerParameters(value: string): Map<string, string> {
  const parameters = new Map<string, string>();
  const pattern = /;\s*([^\s=;]+)\s*=\s*(?:"((?:[^"\\]|\\.)*)"|([^;]*))/g;
  for (const match of value.matchAll(pattern)) {
    const name = match[1].toLowerCase();
    const text = match[2] !== undefined ? match[2].replace(/\\(.)/g, "$1") : match[3].trim();
    if (!parameters.has(name)) parameters.set(name, text);
  }
  return parameters;
}
