// text/enriched (RFC 1896) as plain text: formatting commands dropped, the
// parameters they carry (colours, font names) with them, "<<" read as "<",
// and its line rule applied: a lone line break is a space, n breaks in a row
// are n - 1, except inside <nofill>, where lines stand as written. A <param>
// never closed was no parameter: its text is shown rather than the rest of
// the body hidden.

const TOKEN = /<<|<(\/?)([A-Za-z0-9-]{1,60})>|(?:\r?\n)+|[^<\r\n]+|</g;

export function enrichedToText(text: string): string {
  const out: string[] = [];
  let paramText: string[] = [];
  let param = 0;
  let nofill = 0;
  for (const match of text.matchAll(TOKEN)) {
    const [token, closing, command] = match;
    if (command !== undefined) {
      const change = closing ? -1 : 1;
      const name = command.toLowerCase();
      if (name === "param") {
        param = Math.max(0, param + change);
        if (param === 0) paramText = [];
      } else if (name === "nofill") nofill = Math.max(0, nofill + change);
      continue;
    }
    const target = param > 0 ? paramText : out;
    if (token === "<<") target.push("<");
    else if (token.startsWith("\n") || token.startsWith("\r")) {
      const breaks = token.split("\n").length - 1;
      target.push(nofill > 0 ? "\n".repeat(breaks) : breaks === 1 ? " " : "\n".repeat(breaks - 1));
    } else target.push(token);
  }
  return out.join("") + paramText.join("");
}
