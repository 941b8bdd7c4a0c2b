// Media types and file names of the common kinds of file: the type of a file
// known only by its name (files taken out of a message's text or out of a
// winmail.dat, files attached without a type), and a name for a part that came
// without one, so that the desktop opens it with the right application.
// Anything else is plain bytes.

const TYPES: Record<string, string> = {
  txt: "text/plain",
  csv: "text/csv",
  html: "text/html",
  htm: "text/html",
  pdf: "application/pdf",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  png: "image/png",
  gif: "image/gif",
  zip: "application/zip",
  doc: "application/msword",
  docx: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
  xls: "application/vnd.ms-excel",
  xlsx: "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
  ppt: "application/vnd.ms-powerpoint",
  pptx: "application/vnd.openxmlformats-officedocument.presentationml.presentation",
  ics: "text/calendar",
  eml: "message/rfc822",
  webp: "image/webp",
  svg: "image/svg+xml",
  heic: "image/heic",
  log: "text/plain",
  md: "text/markdown",
  json: "application/json",
  xml: "application/xml",
  gz: "application/gzip",
  tar: "application/x-tar",
  "7z": "application/x-7z-compressed",
  odt: "application/vnd.oasis.opendocument.text",
  ods: "application/vnd.oasis.opendocument.spreadsheet",
  odp: "application/vnd.oasis.opendocument.presentation",
  rtf: "application/rtf",
  mp3: "audio/mpeg",
  ogg: "audio/ogg",
  wav: "audio/wav",
  mp4: "video/mp4",
  webm: "video/webm",
  mov: "video/quicktime",
};

export function typeOfFileName(fileName: string): string {
  const extension = /\.([A-Za-z0-9]+)$/.exec(fileName)?.[1]?.toLowerCase() ?? "";
  return TYPES[extension] ?? "application/octet-stream";
}

const EXTENSIONS = new Map<string, string>();
for (const [extension, type] of Object.entries(TYPES)) if (!EXTENSIONS.has(type)) EXTENSIONS.set(type, extension);

/** "attachment.pdf" for a PDF that came without a name; "attachment" for a type not known here. */
export function unnamedFileName(mimeType: string): string {
  const extension = EXTENSIONS.get(mimeType.toLowerCase());
  return extension ? `attachment.${extension}` : "attachment";
}
