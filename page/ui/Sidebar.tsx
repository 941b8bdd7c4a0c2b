// The left column: who is signed in, the Compose button and the labels.
import { useLayoutEffect } from "preact/hooks";
import type { GmailLabel, UserProfile } from "../data/gmail";
import { initials, userLabels } from "./labels";
import { SidebarIcon, type SidebarIconName } from "./sidebarIcons";
import { ensureSidebarScrollbarStyle } from "./sidebarScrollbar";

interface FixedRow {
  id: string;
  name: string;
  icon: SidebarIconName;
}

export const FOLDER_ROWS: readonly FixedRow[] = [
  { id: "INBOX", name: "Inbox", icon: "inbox" },
  { id: "STARRED", name: "Starred", icon: "star" },
  { id: "SENT", name: "Sent", icon: "send" },
  { id: "DRAFT", name: "Drafts", icon: "draft" },
  { id: "ALL_MAIL", name: "All Mail", icon: "allMail" },
  { id: "SPAM", name: "Spam", icon: "spam" },
];

export const CATEGORY_ROWS: readonly FixedRow[] = [
  { id: "CATEGORY_SOCIAL", name: "Social", icon: "social" },
  { id: "CATEGORY_UPDATES", name: "Updates", icon: "updates" },
  { id: "CATEGORY_FORUMS", name: "Forums", icon: "forums" },
  { id: "CATEGORY_PROMOTIONS", name: "Promotions", icon: "promotions" },
];

export { ensureSidebarScrollbarStyle, SCROLLBAR_STYLE_ID } from "./sidebarScrollbar";

export interface SidebarProps {
  labels: readonly GmailLabel[];
  activeLabel: string;
  profile: UserProfile | null | undefined;
  onSelectLabel: (labelId: string) => void;
  /** Absent while no compose form is plugged into the screen. */
  onCompose?: () => void;
  /** Unread threads by label id; a row shows its count when it has one above zero. */
  unreadCounts?: ReadonlyMap<string, number>;
}

export interface SidebarRowProps {
  label: string;
  icon: SidebarIconName;
  active: boolean;
  onClick: () => void;
  /** Unread threads; none shown when absent or zero. */
  count?: number;
}

/** "7", "1,234"; beyond 9,999 the sidebar has no room, so "9,999+". */
export function formatUnreadCount(count: number): string {
  return count > 9999 ? "9,999+" : count.toLocaleString("en-US");
}

export function SidebarRow({ label, icon, active, onClick, count }: SidebarRowProps) {
  const unread = count !== undefined && count > 0;
  return (
    <div
      class={`sidebar-row${active ? " active" : ""}${unread ? " has-unread" : ""}`}
      role="button"
      tabIndex={0}
      aria-current={active ? "page" : undefined}
      aria-description={unread ? `${count} unread` : undefined}
      onClick={() => onClick()}
      onKeyDown={(event) => {
        if (event.key !== "Enter" && event.key !== " ") return;
        event.preventDefault();
        onClick();
      }}
    >
      <span class="sidebar-row-icon" aria-hidden="true">
        <SidebarIcon name={icon} />
      </span>
      <span class="sidebar-row-text">{label}</span>
      {unread ? (
        // Read out through the row's description; its name stays the label's.
        <span class="sidebar-row-count" aria-hidden="true">
          {formatUnreadCount(count)}
        </span>
      ) : null}
    </div>
  );
}

function ProfileHeader({ profile }: { profile: UserProfile | null | undefined }) {
  return (
    <div class="header-bar sidebar-profile">
      {profile?.picture ? (
        <img class="sidebar-avatar" src={profile.picture} referrerpolicy="no-referrer" alt="" />
      ) : (
        <div class="sidebar-avatar sidebar-initials">{initials(profile?.name)}</div>
      )}
      <div class="sidebar-identity">
        {profile?.name ? <div class="sidebar-name">{profile.name}</div> : null}
        {profile?.email ? <div class="sidebar-email">{profile.email}</div> : null}
      </div>
    </div>
  );
}

export function Sidebar({ labels, activeLabel, profile, onSelectLabel, onCompose, unreadCounts }: SidebarProps) {
  useLayoutEffect(() => ensureSidebarScrollbarStyle(document), []);
  const own = userLabels(labels);
  const row = (id: string, name: string, icon: SidebarIconName) => (
    <SidebarRow
      key={id}
      label={name}
      icon={icon}
      active={id === activeLabel}
      onClick={() => onSelectLabel(id)}
      count={unreadCounts?.get(id)}
    />
  );
  return (
    <nav class="sidebar" aria-label="Mailboxes">
      <ProfileHeader profile={profile} />
      <div class="sidebar-scroll">
        {onCompose ? (
          <div class="sidebar-compose-block">
            <button type="button" class="sidebar-compose" onClick={() => onCompose()}>
              <SidebarIcon name="pencil" size={16} />
              Compose
            </button>
          </div>
        ) : null}
        <div class="sidebar-folders">{FOLDER_ROWS.map((folder) => row(folder.id, folder.name, folder.icon))}</div>
        <div class="sidebar-divider" />
        <div class="sidebar-section">
          <div class="sidebar-heading">Categories</div>
          {CATEGORY_ROWS.map((category) => row(category.id, category.name, category.icon))}
        </div>
        {own.length > 0 ? (
          <>
            <div class="sidebar-divider" />
            <div class="sidebar-section">
              <div class="sidebar-heading">Labels</div>
              {own.map((label) => row(label.id, label.name, "tag"))}
            </div>
          </>
        ) : null}
      </div>
    </nav>
  );
}
