import { describe, expect, it } from "vitest";
import { certainTextStart, charsetParameter, createUtf8Check, decodeText, fewestUnits, metaCharset, utf8TextStart, windows1252Start } from "./charsets";

const hex = (text: string) => Uint8Array.from(Buffer.from(text, "hex"));

describe("decodeText", () => {
  it.each([
    ["ISO-8859-2", "5a61bff3b3e6", "Zażółć"],
    ["iso-8859-5", "bfe0d8d2d5e2", "Привет"],
    ["ISO-8859-7", "cae1ebe7ecddf1e1", "Καλημέρα"],
    ["iso-8859-8", "f9ece5ed", "שלום"],
    ["l9", "35a420636166e9", "5€ café"],
    ["iso-8859-15", "bd7576726520a4", "œuvre €"],
    ["windows-1250", "a3f3649f", "Łódź"],
    ["windows-1251", "c7e4f0e0e2f1f2e2f3e9f2e5", "Здравствуйте"],
    ["windows-1253", "c5ebebdce4e1", "Ελλάδα"],
    ["windows-1254", "dd7374616e62756c20f0", "İstanbul ğ"],
    ["windows-1255", "f2e1f8e9fa", "עברית"],
    ["windows-1256", "e3d1cdc8c7", "مرحبا"],
    ["windows-1257", "52ee676120f8", "Rīga ų"],
    ["windows-1258", "566974", "Vit"],
    ["KOI8-R", "edcfd3cbd7c1", "Москва"],
    ["koi8-u", "ebc9a7d720ad", "Київ ґ"],
    ["gb18030", "d6d0cec42095328236", "中文 𠀀"],
    ["GBK", "bcf2cce5d6d0cec4", "简体中文"],
    ["gb2312", "c4e3bac3", "你好"],
    ["Big5", "c163c5e9a4a4a4e5", "繁體中文"],
    ["Shift_JIS", "93fa967b8cea8365834c83588367", "日本語テキスト"],
    ["EUC-JP", "c6fccbdcb8ec", "日本語"],
    ["ISO-2022-JP", "1b2442467c4b5c386c244724391b2842", "日本語です"],
    ["EUC-KR", "c7d1b1b9beee", "한국어"],
    ["ks_c_5601-1987", "c7d1b1b9beee", "한국어"],
    ["UTF-16LE", "47007200fc00df00650020001327", "Grüße ✓"],
    ["utf-16be", "0047007200fc00df006500202713", "Grüße ✓"],
    ["macintosh", "4361668e", "Café"],
    ["IBM866", "8fe0a8a2a5e2", "Привет"],
    ["x-mac-cyrillic", "8ff0e8e2e5f2", "Привет"],
    ["TIS-620", "c0d2c9d2e4b7c2", "ภาษาไทย"],
    // Windows code page names, which WHATWG does not list.
    ["cp932", "93fa967b8cea", "日本語"],
    ["CP936", "c4e3bac3", "你好"],
    ["cp949", "c7d1b1b9beee", "한국어"],
    ["cp950", "c163c5e9", "繁體"],
    ["cp874", "c0d2c9d2", "ภาษา"],
    // Labels in quotes, as some scripts write them.
    ["'koi8-r'", "edcfd3cbd7c1", "Москва"],
    [' "windows-1251" ', "c7e4f0e0e2f1f2e2f3e9f2e5", "Здравствуйте"],
  ])("reads %s", (label, bytes, text) => {
    expect(decodeText(hex(bytes), label)).toBe(text);
  });

  it.each([
    ["letters in a run ended by -", "Caf+AOk- cr+AOg-me", "Café crème"],
    ["a run ended by another byte", "Hi +AOk.", "Hi é."],
    ["+- for a plus", "1 +- 1 = 2", "1 + 1 = 2"],
    ["a run of several units", "+ZeVnLIqe-", "日本語"],
    ["a surrogate pair", "Party +2DzfiQ- now", "Party 🎉 now"],
    ["a run cut off at the end", "end +AOk", "end é"],
    ["a plus alone at the end", "sum +", "sum "],
  ])("reads UTF-7: %s", (_, bytes, text) => {
    expect(decodeText(new TextEncoder().encode(bytes), "UTF-7")).toBe(text);
  });

  it.each([
    ["ISO-2022-KR", "1b2429430e475131393e6e0f206f6b", "한국어 ok"],
    ["ISO-2022-KR with a line that ends shifted", "1b2429430e47510a47510f", "한\nGQ"],
    ["csISO2022KR, two runs", "1b2429430e47510f2d0e31390f", "한-국"],
    ["HZ-GB-2312", "7e7b44633a437e7d206869", "你好 hi"],
    ["HZ-GB-2312 with ~~ and a joined line", "617e7e627e0a637e7b44637e7d", "a~bc你"],
    ["HZ-GB-2312 with a joined CRLF line", "617e0d0a62", "ab"],
  ])("reads %s, which TextDecoder does not", (label, bytes, text) => {
    expect(decodeText(hex(bytes), label.split(/[ ,]/)[0])).toBe(text);
  });

  it.each([
    ["no label", "", "c3a4", "ä"],
    ["an unknown label", "x-made-up", "c3a4", "ä"],
    ["UTF-8 that fails", "utf-8", "e46e64207365e9", "änd seé"],
    ["a missing label on Latin-1 bytes", "", "caf9", "Êù"],
    ["windows-1252's own letters", "us-ascii", "80939496", "€“”–"],
    ["a byte-order mark, which is dropped", "utf-16", "fffe4100", "A"],
  ])("falls back sensibly for %s", (_, label, bytes, text) => {
    expect(decodeText(hex(bytes), label)).toBe(text);
  });

  it("never gives a page of U+FFFD for 8-bit bytes", () => {
    const bytes = Uint8Array.from({ length: 256 }, (_, i) => i);
    expect(decodeText(bytes, "utf-8")).not.toContain("\uFFFD");
  });
});

describe("charsetParameter and metaCharset", () => {
  it.each([
    ['text/plain; charset="ISO-8859-1"', "ISO-8859-1"],
    ["text/html; format=flowed; charset=koi8-r; delsp=yes", "koi8-r"],
    ["text/plain; CHARSET = utf-8", "utf-8"],
    ["text/plain", ""],
  ])("%s gives %j", (value, charset) => {
    expect(charsetParameter(value)).toBe(charset);
  });

  it.each([
    ['<html><head><meta charset="windows-1251">', "windows-1251"],
    ['<meta http-equiv="Content-Type" content="text/html; charset=iso-8859-2">', "iso-8859-2"],
    ["<p>no meta</p>", ""],
  ])("%s names %j", (html, charset) => {
    expect(metaCharset(new TextEncoder().encode(html))).toBe(charset);
  });
});

describe("certainTextStart", () => {
  // Every cut of the bytes: the certain start is a start of what the whole decodes to.
  it.each([
    ["UTF-8, ASCII only", "utf-8", Buffer.from("Harbour figures for May")],
    ["UTF-8 with letters", "utf-8", Buffer.from("Moorings: Grüße ✓ 😀 fees")],
    ["bytes that fail as UTF-8", "utf-8", hex("4869e9206361666520e9")],
    ["no label, failing late", "", Buffer.concat([Buffer.from("plain ascii start "), hex("ff")])],
    ["a byte-order mark", "utf-8", Buffer.concat([hex("efbbbf"), Buffer.from("marked")])],
    ["ISO-8859-1", "iso-8859-1", hex("4869e92063616665")],
    ["Shift_JIS", "Shift_JIS", hex("93fa967b8cea8365834c83588367")],
    ["ISO-2022-JP", "ISO-2022-JP", hex("1b2442467c4b5c386c244724391b2842")],
    ["UTF-16LE", "utf-16le", hex("48006900e9003d")],
    ["UTF-7", "utf-7", Buffer.from("Caf+AOk- +- +2DzfiQ-!")],
    ["ISO-2022-KR", "iso-2022-kr", hex("1b2429430e475131393e6e0f206f6b")],
    ["HZ-GB-2312", "HZ-GB-2312", hex("7e7b44633a437e7d7e7e68")],
    ["cp932", "cp932", hex("93fa967b8cea8365834c83588367")],
  ])("never says more than the whole gives: %s", (_, label, whole) => {
    const text = decodeText(Uint8Array.from(whole), label);
    for (let cut = 0; cut <= whole.length; cut++) {
      const start = certainTextStart(Uint8Array.from(whole.subarray(0, cut)), label);
      expect(text.startsWith(start.text), `cut at ${cut}`).toBe(true);
      expect(text.length).toBeGreaterThanOrEqual(start.wholeAtLeast);
    }
  });

  it.each([
    ["UTF-8 whose letters may yet be read as windows-1252", "utf-8", "4869204772c3bc", "Hi Gr", false],
    ["UTF-8 that failed, so windows-1252 for good", "utf-8", "4869e920", "Hié ", true],
    ["a single-byte charset", "windows-1250", "a3f3649f", "Łódź", true],
  ])("%s", (_, label, bytes, text, grows) => {
    expect(certainTextStart(hex(bytes), label)).toMatchObject({ text, grows });
  });
});

describe("fewestUnits", () => {
  // Bytes chosen to give as few units as each charset allows.
  const sparse = [
    ["three-byte letters", Buffer.from("✓✓✓✓✓✓✓")],
    ["a byte-order mark and letters", Buffer.concat([hex("efbbbf"), Buffer.from("✓✓✓")])],
    ["four-byte letters", Buffer.from("😀😀😀")],
    ["bytes that fail as UTF-8", hex("e9e9e9e9")],
    ["UTF-16 with its mark", hex("fffe480069006a")],
    ["ISO-2022-JP escapes alone", hex("1b24421b28421b24421b2842")],
    ["ASCII", Buffer.from("Harbour figures")],
    ["UTF-7 runs of one unit", Buffer.from("+AAA-+AAA-+AAA-+AAA-+AAA-")],
    ["ISO-2022-KR shifts alone", hex("1b2429430e0f0e0f0e0f")],
    ["HZ shifts alone", Buffer.from("~{~}~{~}~{~}~\n")],
  ] as const;
  it.each(["utf-8", "", "iso-8859-2", "windows-1252", "KOI8-R", "utf-16le", "Shift_JIS", "ISO-2022-JP", "gb18030", "UTF-7", "ISO-2022-KR", "hz-gb-2312", "cp932", "cp874", "no-such-charset"])(
    "never says more than decodeText gives: %s",
    (label) => {
      for (const [name, bytes] of sparse) {
        const text = decodeText(Uint8Array.from(bytes), label);
        expect(text.length, name).toBeGreaterThanOrEqual(fewestUnits(bytes.length, label));
      }
    },
  );

  it.each([
    [3_000_003, ["utf-8"], 1_000_000],
    [3_000_003, [""], 1_000_000],
    [3_000_003, ["no-such-charset", "iso-8859-15"], 3_000_003],
    [3_000_002, ["utf-16be"], 1_500_000],
    [3_000_000, ["ISO-2022-JP"], 0],
    [2, ["utf-8"], 0],
  ])("%i bytes in %j give at least %i units", (bytes, labels, units) => {
    expect(fewestUnits(bytes, ...labels)).toBe(units);
  });
});

describe("createUtf8Check", () => {
  const fatal = (bytes: Uint8Array) => {
    try {
      new TextDecoder("utf-8", { fatal: true }).decode(bytes);
      return true;
    } catch {
      return false;
    }
  };
  // Bytes around every boundary the check draws: lead bytes, overlong forms, surrogates, past U+10FFFF.
  const LEADS = [0x41, 0x7f, 0x80, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xe1, 0xec, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xff];
  const TRAILS = [0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0];

  it("agrees with a fatal TextDecoder on every sequence of a lead and up to three trailing bytes, in any pieces", () => {
    for (const lead of LEADS) {
      for (const a of [undefined, ...TRAILS]) {
        for (const b of a === undefined ? [undefined] : [undefined, ...TRAILS]) {
          for (const c of b === undefined ? [undefined] : [undefined, 0x80, 0xbf, 0xc0]) {
            const bytes = new Uint8Array([0x61, lead, ...[a, b, c].filter((x): x is number => x !== undefined), 0x62]);
            for (const cut of [1, 2, 3]) {
              const check = createUtf8Check();
              const pieces = check.push(bytes.subarray(0, cut)) && check.push(bytes.subarray(cut));
              expect(pieces && check.end(), Array.from(bytes, (x) => x.toString(16)).join(" ")).toBe(fatal(bytes));
            }
          }
        }
      }
    }
  });

  it("fails a sequence left unfinished at the end", () => {
    const check = createUtf8Check();
    expect(check.push(new Uint8Array([0x61, 0xe2, 0x9c]))).toBe(true);
    expect(check.end()).toBe(false);
  });
});

describe("utf8TextStart and windows1252Start", () => {
  const bytes = new TextEncoder().encode("Grüße ✓");
  it.each([
    ["no label", [] as string[], "Grüße ✓"],
    ["a UTF-8 label", ["utf-8"], "Grüße ✓"],
    ["another charset", ["iso-8859-1"], undefined],
    ["UTF-7, which TextDecoder does not know", ["utf-7"], undefined],
  ])("gives the UTF-8 reading of a start with %s", (_, labels, expected) => {
    expect(utf8TextStart(bytes, ...labels)).toBe(expected);
  });

  it("gives none for bytes that already fail, and windows-1252's reading of them", () => {
    const failing = new Uint8Array([0x47, 0xe9, 0x74]);
    expect(utf8TextStart(failing)).toBeUndefined();
    expect(windows1252Start(failing)).toBe(decodeText(failing));
  });

  it("keeps a sequence cut at the end for the bytes to come", () => {
    expect(utf8TextStart(bytes.subarray(0, bytes.length - 1))).toBe("Grüße ");
  });
});
