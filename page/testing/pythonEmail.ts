// Parses message texts with Python's `email` package, an MIME reader
// independent of ours, and reports what a receiving client would see.
import { execFileSync } from "node:child_process";

export interface ParsedByPython {
  headers: Record<string, string>;
  addresses: Record<string, { name: string; email: string }[]>;
  defects: string[];
  /** Text of every leaf part, decoded; attachments' bytes as hex. */
  parts: { type: string; filename: string | null; text?: string; hex?: string }[];
}

const SCRIPT = String.raw`
import email, json, sys
from email import policy
raw = sys.stdin.buffer.read()
message = email.message_from_bytes(raw, policy=policy.default)
defects = [type(d).__name__ for d in message.defects]
headers, addresses = {}, {}
for name in message.keys():
    value = message[name]
    headers[name] = str(value)
    defects += [type(d).__name__ for d in getattr(value, "defects", [])]
    if hasattr(value, "addresses"):
        addresses[name] = [{"name": a.display_name, "email": a.addr_spec} for a in value.addresses]
parts = []
for part in message.walk():
    defects += [type(d).__name__ for d in part.defects]
    if part.is_multipart():
        continue
    entry = {"type": part.get_content_type(), "filename": part.get_filename()}
    if part.get_content_maintype() == "text" and part.get_filename() is None:
        entry["text"] = part.get_content()
    else:
        entry["hex"] = part.get_payload(decode=True).hex()
    parts.append(entry)
json.dump({"headers": headers, "addresses": addresses, "defects": defects, "parts": parts}, sys.stdout)
`;

export function parseWithPython(text: string): ParsedByPython {
  const out = execFileSync("python3", ["-c", SCRIPT], { input: Buffer.from(text, "utf8") });
  return JSON.parse(out.toString("utf8")) as ParsedByPython;
}
