// Files dropped outside the compose form do nothing: the web view would
// otherwise try to open the dropped file in place of the app. Drags of text
// and links keep their default (a text field takes them).
import { carriesFiles } from "./compose/fileTransfer";

function refuseFiles(event: DragEvent): void {
  if (event.defaultPrevented || !carriesFiles(event.dataTransfer)) return;
  event.preventDefault();
  event.dataTransfer!.dropEffect = "none";
}

/** Installs the guard on the window; returns its removal. */
export function guardFileDrops(target: Window = window): () => void {
  target.addEventListener("dragover", refuseFiles);
  target.addEventListener("drop", refuseFiles);
  return () => {
    target.removeEventListener("dragover", refuseFiles);
    target.removeEventListener("drop", refuseFiles);
  };
}
