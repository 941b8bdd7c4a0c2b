// text/enriched (RFC 1896) as plain text: formatting commands dropped, the
// parameters they carry (colours, font names) with them, "<<" read as "<",
// and its line rule applied: a lone line break is a space, n breaks in a row
// are n - 1, except inside <nofill>, where lines stand as written.

const TOKEN = /<<|<(\/?)([A-Za-z0-9-]{1,60})>|(?:\r?\n)+|[^<\r\n]+|</g;

export function enrichedToText(text: string): string {
  const out: string[] = [];
  let param = 0;
  let nofill = 0;
  for (const match of text.matchAll(TOKEN)) {
    const [token, closing, command] = match;
    if (command !== undefined) {
      const change = closing ? -1 : 1;
      const name = command.toLowerCase();
      if (name === "param") param = Math.max(0, param + change);
      else if (name === "nofill") nofill = Math.max(0, nofill + change);
      continue;
    }
    if (param > 0) continue;
    if (token === "<<") out.push("<");
    else if (token.startsWith("\n") || token.startsWith("\r")) {
      const breaks = token.split("\n").length - 1;
      out.push(nofill > 0 ? "\n".repeat(breaks) : breaks === 1 ? " " : "\n".repeat(breaks - 1));
    } else out.push(token);
  }
  return out.join("");
}
