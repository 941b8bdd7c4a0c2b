// How an attachment is labelled in the reader: a short type badge and a
// human size. Pure.

const BADGES: [RegExp, string][] = [
  [/^image\//, "IMG"],
  [/^application\/pdf$/, "PDF"],
  [/^text\/calendar$|^application\/ics$/, "CAL"],
  [/^message\/rfc822$/, "EML"],
  [/^audio\//, "AUD"],
  [/^video\//, "VID"],
  [/zip|compressed|tar|gzip|x-7z|rar/, "ZIP"],
  [/spreadsheet|excel|csv/, "XLS"],
  [/presentation|powerpoint/, "PPT"],
  [/wordprocessing|msword|opendocument\.text|rtf/, "DOC"],
  [/^text\//, "TXT"],
];

/** A badge of at most four letters for the type, from the media type or else the file's extension. */
export function attachmentBadge(mimeType: string, fileName: string): string {
  const type = mimeType.toLowerCase();
  for (const [pattern, badge] of BADGES) if (pattern.test(type)) return badge;
  const extension = /\.([A-Za-z0-9]{1,4})$/.exec(fileName)?.[1];
  return extension ? extension.toUpperCase() : "FILE";
}

/** "512 B", "12 KB", "3.4 MB", "1.2 GB". */
export function formatFileSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 1024) return `${Math.max(0, Math.round(bytes || 0))} B`;
  const units = ["KB", "MB", "GB", "TB"];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value < 10 ? value.toFixed(1).replace(/\.0$/, "") : Math.round(value)} ${units[unit]}`;
}
