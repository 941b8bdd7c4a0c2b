import { attributesOf, hasRemoteContent, isTrackingPixel, prepareMail } from "./mailMarkup";

describe("prepareMail", () => {
  // Markup in, markup that goes into the frame out.
  it.each([
    ["a refresh without a URL", '<meta http-equiv="refresh" content="0"><p>x</p>', "<p>x</p>"],
    ["a refresh to another page", "<META HTTP-EQUIV=Refresh CONTENT='0; url=https://evil.example/'><p>x</p>", "<p>x</p>"],
    ["a refresh to about:blank", '<meta http-equiv="refresh" content="0; url=about:blank">x', "x"],
    ["a cookie", '<meta http-equiv="set-cookie" content="id=1">x', "x"],
    ["a policy of the mail's own", `<meta http-equiv="Content-Security-Policy" content="script-src 'unsafe-inline'">x`, "x"],
    ["a default style", '<meta http-equiv="default-style" content="dark">x', "x"],
    ["a refresh whose value holds >", '<meta http-equiv="refresh" content="0; url=https://e.example/?a=>b">x', "x"],
    ["a refresh with its attributes run together", '<meta http-equiv="refresh"content="0">x', "x"],
    ["a refresh closed by />", '<meta http-equiv=refresh content=0 />x', "x"],
    ["a refresh over several lines", '<meta\n  http-equiv="refresh"\n  content="0">x', "x"],
    ["a referrer policy of the mail's own", '<meta name="referrer" content="unsafe-url">x', "x"],
    ["a 1x1 pixel", '<p>a</p><img src="https://t.example/o.gif" width="1" height="1"><p>b</p>', "<p>a</p><p>b</p>"],
    ["a zero-width pixel", '<img src="https://t.example/o.gif" width=0>', ""],
    ["a pixel sized in px", '<img src="https://t.example/o.gif" height="1px">', ""],
    ["an image styled invisible", '<img src="https://t.example/o.gif" style="display:none">', ""],
    ["an image styled hidden", '<img src="https://t.example/o.gif" style="visibility: hidden">', ""],
    ["an image styled transparent", '<img src="https://t.example/o.gif" style="opacity:0">', ""],
    ["an image styled one pixel wide", '<img src="https://t.example/o.gif" style="width: 1px; height: 1px">', ""],
    ["a DNS prefetch", '<link rel="dns-prefetch" href="//t.example">x', "x"],
    ["a preconnect", '<link rel="preconnect" href="https://t.example">x', "x"],
    ["a prefetch among other rels", '<link rel="alternate prefetch" href="https://t.example/n">x', "x"],
    ["a referrer policy on an image", '<img src="https://e.example/a.png" referrerpolicy="unsafe-url" width="300">', '<img src="https://e.example/a.png" width="300">'],
    ["a referrer policy on a link", "<a referrerpolicy=origin href=https://e.example/>x</a>", "<a href=https://e.example/>x</a>"],
  ])("takes out %s", (_name, mail, expected) => {
    expect(prepareMail(mail)).toBe(expected);
  });

  it.each([
    ["an ordinary image", '<img src="https://e.example/hero.png" width="600" height="200" alt="Hero">'],
    ["an image 10 pixels high", '<img src="https://e.example/rule.png" height="10">'],
    ["an image 100 pixels wide", '<img src="https://e.example/rule.png" width="100">'],
    ["an image with an opacity of 0.5", '<img src="https://e.example/a.png" style="opacity: 0.5">'],
    ["an image 1em wide", '<img src="https://e.example/a.png" style="width: 1em">'],
    ["a viewport meta", '<meta name="viewport" content="width=device-width">'],
    ["a charset meta", '<meta charset="utf-8">'],
    ["a style sheet link", '<link rel="stylesheet" href="https://e.example/s.css">'],
    ["text that mentions a meta tag", "<p>&lt;meta http-equiv=refresh&gt; is a tag</p>"],
    ["a word that starts like a tag", "<metadata>x</metadata><imgx src=1 width=1>"],
    ["a referrerpolicy word inside a value", '<a title="referrerpolicy=x" href="https://e.example/">x</a>'],
    ["a tag left open at the end", '<p>Hi</p><img src="'],
  ])("keeps %s", (_name, mail) => {
    expect(prepareMail(mail)).toBe(mail);
  });

  it("goes through a large mail in one pass", () => {
    const paragraph = '<p style="color: #333">Lorem ipsum <a href="https://e.example/x">dolor</a> sit amet.</p>\n';
    const mail = paragraph.repeat(20_000) + '<img src="https://t.example/o.gif" width="1">';
    expect(prepareMail(mail)).toBe(paragraph.repeat(20_000));
  });
});

describe("attributesOf", () => {
  it("reads quoted, unquoted and bare attributes, lower-casing names, the first of a name winning", () => {
    const attributes = attributesOf(`<IMG SRC="a b.png" alt='x > y' width=1 hidden src="second">`);
    expect([...attributes]).toEqual([
      ["src", "a b.png"],
      ["alt", "x > y"],
      ["width", "1"],
      ["hidden", ""],
    ]);
  });
});

describe("isTrackingPixel", () => {
  it.each([
    ['<img width="1" height="1">', true],
    ['<img width=" 0 ">', true],
    ['<img height="1.0">', true],
    ['<img style="max-height:0">', true],
    ['<img width="2" height="2">', false],
    ['<img width="10">', false],
    ['<img style="height: 12px">', false],
  ])("%s: %s", (tag, expected) => {
    expect(isTrackingPixel(tag)).toBe(expected);
  });
});

describe("hasRemoteContent", () => {
  // One resource kind per row: whether showing the mail would reach the network.
  it.each([
    ["an image", '<img src="https://e.example/a.png">', true],
    ["an image over http", '<img src="http://e.example/a.png">', true],
    ["a scheme-relative image", '<img src="//e.example/a.png">', true],
    ["a srcset", '<img src="data:image/png;base64,AA" srcset="small.png 1x, https://e.example/big.png 2x">', true],
    ["a picture source", '<picture><source srcset="https://e.example/a.webp"><img src="data:,"></picture>', true],
    ["a table background", '<table background="https://e.example/bg.png">', true],
    ["a CSS url() in a style attribute", '<div style="background:url(https://e.example/bg.png)">', true],
    ["a CSS url() in a style sheet", "<style>.x { background-image: url('//e.example/bg.png') }</style>", true],
    ["an @import", '<style>@import "https://e.example/s.css";</style>', true],
    ["a @font-face", "<style>@font-face { font-family: F; src: url(https://e.example/f.woff2) }</style>", true],
    ["a style sheet link", '<link rel="stylesheet" href="https://e.example/s.css">', true],
    ["a video poster", '<video poster="https://e.example/p.jpg"></video>', true],
    ["an audio source", '<audio src="https://e.example/a.mp3"></audio>', true],
    ["an SVG image", '<svg><image href="https://e.example/a.png"/></svg>', true],
    ["an SVG image by xlink:href", '<svg><image xlink:href="https://e.example/a.png"/></svg>', true],
    ["an SVG use", '<svg><use href="https://e.example/s.svg#i"/></svg>', true],
    ["an object", '<object data="https://e.example/x.swf"></object>', true],
    ["an input image", '<input type="image" src="https://e.example/b.png">', true],
    ["an inline image", '<img src="data:image/png;base64,iVBORw0KGgo=">', false],
    ["links only", '<a href="https://e.example/">site</a> <area href="https://e.example/a">', false],
    ["an SVG link", '<svg><a href="https://e.example/"><text>x</text></a></svg>', false],
    ["a URL in the text", "<p>Visit https://e.example/ or url(https://e.example) in prose</p>", true],
    ["plain markup", "<p>Hello <b>there</b></p>", false],
  ])("%s: %s", (_name, mail, expected) => {
    expect(hasRemoteContent(mail)).toBe(expected);
  });
});
