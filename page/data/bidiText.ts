// Text from mail that is shown beside other text. A sender's name or a
// subject holding explicit bidi controls (an override, an embedding, an
// isolate) would reorder what follows it on the line: the address beside the
// name, the snippet after the subject, the rest of a quote's first line. Such
// text is wrapped in FSI … PDI, which ends every embedding opened inside it;
// text without controls, nearly all mail, is kept as it is.

const EMBEDDINGS_AND_ISOLATES = /[\u202a-\u202e\u2066-\u2069]/;
// Isolates of its own are dropped from the text: a stray PDI would end the
// wrapping isolate early, an open one would take the wrapper's end.
const ISOLATES = /[\u2066-\u2069]/g;
// Marks too, in file names: they serve no file, and could hide its real type.
const DIRECTION_CONTROLS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

const FIRST_STRONG_ISOLATE = "\u2068";
const POP_DIRECTIONAL_ISOLATE = "\u2069";

/** The text, kept from reordering the text around it when it holds bidi controls. */
export function isolatedBidi(text: string): string {
  if (!EMBEDDINGS_AND_ISOLATES.test(text)) return text;
  return FIRST_STRONG_ISOLATE + text.replace(ISOLATES, "") + POP_DIRECTIONAL_ISOLATE;
}

/**
 * A file name without direction controls: "invoice\u202Efdp.exe" would show
 * as "invoiceexe.pdf", and is saved as "invoicefdp.exe", as it is.
 */
export function withoutDirectionControls(name: string): string {
  return name.replace(DIRECTION_CONTROLS, "");
}
