// The header bar of the thread list.

export interface ListHeaderProps {
  title: string;
  onLogout: () => void;
  onRefresh: () => void;
}

export function ListHeader({ title, onLogout, onRefresh }: ListHeaderProps) {
  return (
    <div class="header-bar list-header">
      <h1 class="list-header-title">{title}</h1>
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
