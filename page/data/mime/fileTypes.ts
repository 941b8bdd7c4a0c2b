// The media type of a file known only by its name, for files taken out of
// a message's text or out of a winmail.dat. Only the common kinds: anything
// else is plain bytes, opened by its extension.

const TYPES: Record<string, string> = {
  txt: "text/plain",
  csv: "text/csv",
  htm: "text/html",
  html: "text/html",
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
};

export function typeOfFileName(fileName: string): string {
  const extension = /\.([A-Za-z0-9]+)$/.exec(fileName)?.[1]?.toLowerCase() ?? "";
  return TYPES[extension] ?? "application/octet-stream";
}
