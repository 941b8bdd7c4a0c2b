// The header bar of the thread list: the label's name, a quiet mark while a
// refresh lasts or the server cannot be reached, the last action's failure, and
// the Refresh and Sign out buttons.

export const OFFLINE_TEXT = "Offline — retrying";

export interface ListHeaderProps {
  title: string;
  onLogout: () => void;
  onRefresh: () => void;
  /** "offline" wins over "refreshing"; absent when neither holds. */
  status?: "refreshing" | "offline";
  /** A failed action's text ("Couldn't archive — ..."), shown until it times out. */
  notice?: string | null;
}

export function ListHeader({ title, onLogout, onRefresh, status, notice }: ListHeaderProps) {
  return (
    <div class="header-bar list-header">
      <h1 class="list-header-title">{title}</h1>
      {status === "refreshing" ? <span class="list-header-progress" role="status" aria-label="Refreshing" /> : null}
      {status === "offline" ? (
        <span class="list-header-offline" role="status">
          {OFFLINE_TEXT}
        </span>
      ) : null}
      {notice ? (
        <span class="list-header-notice" role="alert">
          {notice}
        </span>
      ) : null}
      <div class="list-header-buttons">
        <button type="button" class="list-header-button list-header-refresh" onClick={() => onRefresh()}>
          Refresh
        </button>
        <button type="button" class="list-header-button list-header-sign-out" onClick={() => onLogout()}>
          Sign out
        </button>
      </div>
    </div>
  );
}
