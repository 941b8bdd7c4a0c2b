import { describe, expect, it } from "vitest";
import { decodeEncodedWords } from "./encodedWords";

/** B-encoded words of the UTF-8 bytes of `text`, cut at the given byte offsets. */
function bWordsCutAt(text: string, cuts: number[], charset = "UTF-8", between = " "): string {
  const bytes = Buffer.from(text, "utf8");
  const ends = [...cuts, bytes.length];
  let start = 0;
  return ends
    .map((end) => {
      const word = `=?${charset}?B?${bytes.subarray(start, end).toString("base64")}?=`;
      start = end;
      return word;
    })
    .join(between);
}

describe("decodeEncodedWords", () => {
  it.each([
    ["plain text stays", "Hello there", "Hello there"],
    ["one Q word", "=?ISO-8859-1?Q?Andr=E9?= Pirard", "André Pirard"],
    ["space between words is dropped", "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?= =?UTF-8?Q?_aus_K=C3=B6ln?=", "Grüße aus Köln"],
    ["text between words stays", "=?UTF-8?Q?Zo=C3=AB?= and =?UTF-8?Q?Ren=C3=A9e?=", "Zoë and Renée"],
    ["words of two charsets", "=?ISO-8859-1?Q?caf=E9?= =?UTF-8?Q?_cr=C3=A8me?=", "café crème"],
    ["a UTF-7 word", "=?UTF-7?Q?Caf+AOk-?= au lait", "Café au lait"],
    ["a broken B word stays as written", "=?UTF-8?B?%%%?= ok", "=?UTF-8?B?%%%?= ok"],
    // Mailers cut long subjects into words by length, often inside a character.
    ["B words cut inside a character", bWordsCutAt("Café crème", [4]), "Café crème"],
    ["B words cut inside a character, folded", bWordsCutAt("会議の件です", [5, 10], "utf-8", "\r\n "), "会議の件です"],
    ["Q words cut inside a character", "=?UTF-8?Q?Caf=C3?= =?UTF-8?Q?=A9?=", "Café"],
    ["a B and a Q word cut inside a character", "=?utf-8?B?Q2Fmww==?= =?UTF-8?q?=A9_au_lait?=", "Café au lait"],
    ["an emoji cut in two", bWordsCutAt("Party 🎉 now", [8]), "Party 🎉 now"],
    // Japanese mailers write one ISO-2022-JP word per few characters, each back in ASCII at its end.
    ["ISO-2022-JP words, each ending in ASCII", "=?ISO-2022-JP?B?GyRCMnEbKEI=?=\r\n =?ISO-2022-JP?B?GyRCRUQbKEI=?=", "会田"],
    ["ISO-2022-JP words in lower case", "=?iso-2022-jp?B?GyRCMnEbKEI=?= =?iso-2022-jp?B?GyRCRUQbKEI=?=", "会田"],
    ["UTF-7 words one after another", "=?UTF-7?Q?Caf+AOk-?= =?UTF-7?Q?+AOk-?=", "Caféé"],
  ])("%s", (_name, value, decoded) => {
    expect(decodeEncodedWords(value)).toBe(decoded);
  });
});
