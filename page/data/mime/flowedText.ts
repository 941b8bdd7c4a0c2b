// format=flowed text (RFC 3676) as paragraphs: a line ending in a space runs
// on into the next of the same quote depth, so a reader can wrap it to its
// own width. Each paragraph comes out as one line, its quote depth written
// as a run of ">" and a space, as the line-by-line quoting of replies reads it.

export interface FlowedOptions {
  /** DelSp=yes: the space before a soft break was added by the sender and goes. */
  delSp: boolean;
}

interface FlowedLine {
  depth: number;
  text: string;
  soft: boolean;
  separator: boolean;
}

const SIGNATURE_SEPARATOR = "-- ";

function readLine(raw: string, { delSp }: FlowedOptions): FlowedLine {
  let depth = 0;
  while (raw[depth] === ">") depth++;
  let text = raw.slice(depth);
  // Space-stuffing: a line starting with a space, ">" or "From " got one space in front.
  if (text.startsWith(" ")) text = text.slice(1);
  // The separator keeps its space and always ends a paragraph.
  if (text === SIGNATURE_SEPARATOR) return { depth, text, soft: false, separator: true };
  const soft = text.endsWith(" ");
  return { depth, text: soft && delSp ? text.slice(0, -1) : text, soft, separator: false };
}

function written(depth: number, text: string): string {
  if (depth === 0) return text;
  return text === "" ? ">".repeat(depth) : `${">".repeat(depth)} ${text}`;
}

/** The text with soft line breaks joined and stuffing removed; line breaks as LF. */
export function unflowText(text: string, options: FlowedOptions): string {
  const normal = text.replace(/\r\n?/g, "\n");
  // The break that ends the last line ends no paragraph of its own.
  const ended = normal.endsWith("\n");
  const lines = (ended ? normal.slice(0, -1) : normal).split("\n");
  const out: string[] = [];
  let open: FlowedLine | undefined;
  for (const raw of lines) {
    const line = readLine(raw, options);
    if (open && open.depth === line.depth && !line.separator) {
      open.text += line.text;
      open.soft = line.soft;
    } else {
      if (open) out.push(written(open.depth, open.text));
      open = { ...line };
    }
    if (!open.soft) {
      out.push(written(open.depth, open.text));
      open = undefined;
    }
  }
  if (open) out.push(written(open.depth, open.text));
  return out.join("\n") + (ended ? "\n" : "");
}
