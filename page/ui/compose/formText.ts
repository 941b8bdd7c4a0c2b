// Text rules the compose form and the reply box share.

export function isBlank(text: string): boolean {
  return text.trim() === "";
}

/** The text a failed send shows: its message, or "Failed to send" when it has none. */
export function sendErrorText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (typeof failure === "object" && failure !== null && typeof (failure as { message?: unknown }).message === "string") {
    return (failure as { message: string }).message;
  }
  return "Failed to send";
}
