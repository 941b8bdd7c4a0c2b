// Line icons of the palette: 18 px, 24-unit view box, no fill, 1.75-unit
// round strokes in the current text colour.
import type { JSX } from "preact";
import { SidebarIcon, type SidebarIconName } from "../sidebarIcons";

export type PaletteIconName =
  | "inbox" | "star" | "send" | "draft" | "spam" | "trash" | "social" | "updates"
  | "forums" | "promotions" | "compose" | "search" | "theme" | "settings" | "replyAll" | "forward" | "undo"
  | "unread" | "read" | "label" | "move" | "selectAll" | "keyboard" | "attach"
  | "important";

type OwnIcon = Exclude<PaletteIconName, keyof typeof SHARED>;

// Icons the sidebar draws too come from its set, so both share one look.
const SHARED = {
  inbox: "inbox",
  star: "star",
  send: "send",
  draft: "draft",
  spam: "spam",
  social: "social",
  updates: "updates",
  forums: "forums",
  promotions: "promotions",
  compose: "pencil",
} as const satisfies Record<string, SidebarIconName>;

const OWN: Record<OwnIcon, JSX.Element> = {
  trash: (
    <>
      <path d="M4 7h16" />
      <path d="M9 7V4h6v3" />
      <path d="M6 7l1 13h10l1-13" />
      <path d="M10 11v6M14 11v6" />
    </>
  ),
  search: (
    <>
      <circle cx="11" cy="11" r="7" />
      <path d="M20 20l-4-4" />
    </>
  ),
  theme: (
    <>
      <circle cx="12" cy="12" r="4" />
      <path d="M12 2v2M12 20v2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M2 12h2M20 12h2M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4" />
    </>
  ),
  replyAll: (
    <>
      <path d="M8 6L2 12l6 6" />
      <path d="M13 6l-6 6 6 6" />
      <path d="M7 12h8a6 6 0 0 1 6 6" />
    </>
  ),
  forward: (
    <>
      <path d="M15 6l6 6-6 6" />
      <path d="M21 12H9a6 6 0 0 0-6 6" />
    </>
  ),
  undo: <path d="M9 14L4 9l5-5M4 9h10a6 6 0 0 1 0 12h-3" />,
  // Gmail's importance marker: a tag pointing right.
  important: <path d="M4 6h11l5 6-5 6H4l4-6z" />,
  attach: <path d="M20 11.5l-7.8 7.8a5 5 0 0 1-7.1-7.1l8.1-8.1a3.3 3.3 0 0 1 4.7 4.7l-8.1 8.1a1.7 1.7 0 0 1-2.4-2.4l7.4-7.4" />,
  unread: (
    <>
      <rect x="3" y="5" width="18" height="14" rx="2" />
      <path d="M3 7l9 6 9-6" />
    </>
  ),
  read: (
    <>
      <path d="M3 10l9-6 9 6v9a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />
      <path d="M3 10l9 6 9-6" />
    </>
  ),
  label: (
    <>
      <path d="M3 12V4h8l10 10-8 8z" />
      <circle cx="7.5" cy="8.5" r="1.5" />
    </>
  ),
  move: (
    <>
      <path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />
      <path d="M10 13h6M13 10l3 3-3 3" />
    </>
  ),
  selectAll: (
    <>
      <rect x="3" y="3" width="18" height="18" rx="2" />
      <path d="M8 12l3 3 5-6" />
    </>
  ),
  keyboard: (
    <>
      <rect x="2" y="6" width="20" height="12" rx="2" />
      <path d="M6 10h.01M10 10h.01M14 10h.01M18 10h.01M7 14h10" />
    </>
  ),
  settings: (
    <>
      <circle cx="12" cy="12" r="3" />
      <path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z" />
    </>
  ),
};

export function PaletteIcon({ name }: { name: PaletteIconName }) {
  const shared = (SHARED as Partial<Record<PaletteIconName, SidebarIconName>>)[name];
  if (shared) return <SidebarIcon name={shared} />;
  return (
    <svg
      width="18"
      height="18"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="1.75"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      {OWN[name as OwnIcon]}
    </svg>
  );
}
