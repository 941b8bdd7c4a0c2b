// The files of a message being written: those a forward or a draft brought
// (held by the service until sent) and those the user added from the disk,
// whose bytes are read once, when added, since the file may be gone by the
// time the message goes. Pure but for reading the added files.
import type { ForwardAttachment } from "./forward";
import { formatFileSize } from "./mime/attachmentLabels";
import { typeOfFileName } from "./mime/fileTypes";
import { withoutDirectionControls } from "./bidiText";

/** A file added from the disk, a drop or the clipboard. */
export interface AddedFile {
  fileName: string;
  mimeType: string;
  size: number;
  bytes: Uint8Array;
}

export type FormAttachment = ForwardAttachment | AddedFile;

const MEGABYTE = 1024 * 1024;

/** Gmail takes messages whose files come to at most 25 MB. */
export const MAX_ATTACHMENT_BYTES = 25 * MEGABYTE;

/** What a file to add tells before it is read. */
export interface FileToAdd {
  name: string;
  size: number;
  type: string;
  read: () => Promise<ArrayBuffer>;
}

export interface Addition {
  /** The form's files with the new ones after them. */
  attachments: FormAttachment[];
  /** One text for each file not added, naming it. */
  errors: string[];
}

export function isAddedFile(attachment: FormAttachment): attachment is AddedFile {
  return "bytes" in attachment;
}

export function totalSize(attachments: readonly FormAttachment[]): number {
  return attachments.reduce((sum, attachment) => sum + attachment.size, 0);
}

/** The file's own media type, else the one its extension names, else octet-stream. */
export function fileMediaType(fileName: string, given: string): string {
  const type = given.trim().toLowerCase();
  if (/^[\w.+-]+\/[\w.+-]+$/.test(type)) return type;
  return typeOfFileName(fileName);
}

const EXTENSIONS_BY_IMAGE_TYPE: Record<string, string> = { "image/png": "png", "image/jpeg": "jpg", "image/gif": "gif", "image/webp": "webp", "image/bmp": "bmp", "image/tiff": "tiff" };

/**
 * A file's name for the message: a pasted image has none, or a bare
 * "image.png". Direction controls go, as from a received file's name: they
 * could show an .exe as a .pdf, here and to the recipients.
 */
export function attachedFileName(name: string, type: string): string {
  const clean = withoutDirectionControls(name).replace(/[\r\n]/g, " ").trim();
  if (clean !== "") return clean;
  const extension = EXTENSIONS_BY_IMAGE_TYPE[type.toLowerCase()];
  return extension ? `Pasted image.${extension}` : "attachment";
}

/**
 * A total past the limit, never more than it is: tenths cut off, not rounded
 * up, and "more than 25 MB" where the cut figure would read as the limit.
 */
function sizePastLimit(bytes: number): string {
  const tenths = Math.floor((bytes / MEGABYTE) * 10) / 10;
  return tenths <= MAX_ATTACHMENT_BYTES / MEGABYTE ? `more than ${formatFileSize(MAX_ATTACHMENT_BYTES)}` : `${tenths} MB`;
}

export function tooLargeText(fileName: string, total: number): string {
  return `${fileName} is too large: the message would be ${sizePastLimit(total)}, Gmail takes up to ${formatFileSize(MAX_ATTACHMENT_BYTES)}`;
}

export function unreadableText(fileName: string): string {
  return `Couldn't attach ${fileName}: the file could not be read (gone, or no permission)`;
}

/**
 * Reads and adds the files in order, each only while the form's files stay
 * within Gmail's limit; a file too large or unreadable is left out and named,
 * and nothing already in the form is lost.
 */
export async function addFiles(existing: readonly FormAttachment[], files: readonly FileToAdd[]): Promise<Addition> {
  const attachments = [...existing];
  const errors: string[] = [];
  for (const file of files) {
    const fileName = attachedFileName(file.name, file.type);
    // Checked before reading, so a huge file is never read whole.
    if (totalSize(attachments) + file.size > MAX_ATTACHMENT_BYTES) {
      errors.push(tooLargeText(fileName, totalSize(attachments) + file.size));
      continue;
    }
    let bytes: Uint8Array;
    try {
      bytes = new Uint8Array(await file.read());
    } catch {
      errors.push(unreadableText(fileName));
      continue;
    }
    // The file may have grown since it was chosen.
    if (totalSize(attachments) + bytes.length > MAX_ATTACHMENT_BYTES) {
      errors.push(tooLargeText(fileName, totalSize(attachments) + bytes.length));
      continue;
    }
    attachments.push({ fileName, mimeType: fileMediaType(fileName, file.type), size: bytes.length, bytes });
  }
  return { attachments, errors };
}

/**
 * The texts for files a forward or a draft brought past the limit, which stay
 * in the form for the user to remove: each file that does not fit beside the
 * ones before it is named as an added file would be. None within the limit.
 */
export function limitErrors(attachments: readonly FormAttachment[]): string[] {
  if (totalSize(attachments) <= MAX_ATTACHMENT_BYTES) return [];
  const errors: string[] = [];
  let within = 0;
  for (const attachment of attachments) {
    if (within + attachment.size > MAX_ATTACHMENT_BYTES) errors.push(tooLargeText(attachment.fileName, within + attachment.size));
    else within += attachment.size;
  }
  return errors;
}

/** The form's files without the one at `index`. */
export function removeAttachment(attachments: readonly FormAttachment[], index: number): FormAttachment[] {
  return attachments.filter((_, i) => i !== index);
}
