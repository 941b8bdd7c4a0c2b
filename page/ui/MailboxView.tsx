// The signed-in screen: sidebar on the left, one main column on the right, the
// overlays above. It draws the view model and turns keys into its operations.
import type { ComponentChildren } from "preact";
import { memo } from "preact/compat";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { bindKeyOwner } from "./keymap";
import { KeyOwnerContext } from "./keyField";
import { createMailboxKeys, type MailboxKeys } from "./mailboxKeys";
import type { Hint, Operations } from "./commands/registry";
import { hintsFor } from "./commands/resolve";
import { effect, type ReadonlySignal } from "@preact/signals";
import { watchMailtoLinks } from "./mailtoLinks";
import { createMailboxModel, type MailboxModel } from "./mailboxModel";
import { createSettingsStore, notificationsEnabled, type SettingsStore } from "./settingsStore";
import { createNewMailNotifier, type NewMailNotifier } from "../data/newMailNotifier";
import { ALLOWED_SENDERS_FIELD, allowedSenders, remoteImagesChoice, withSenderAllowed } from "./remoteImages";
import { useServices, type MailboxStore } from "./services";
import type { MailboxViews } from "./mailboxViews";
import { Sidebar } from "./Sidebar";
import { emptyListText, labelDisplayName, type EmptyListText } from "./labels";
import { ListHeader, OFFLINE_TEXT } from "./ListHeader";
import { useScrollAnchor } from "./scrollAnchor";
import { useAfterStart, useHeldFor, useOneFrameLate } from "./oneFrameLate";
import { isRowOf, numberRows, rowAt, ThreadGap, ThreadRowGroup } from "./ThreadRowGroup";
import { useListWindow } from "./useListWindow";
import { HintBar } from "./HintBar";
import { revealRow } from "./listScroll";
import { ToastBar } from "./triage/ToastBar";
import { LabelPicker } from "./triage/LabelPicker";
import { ShortcutOverlay } from "./triage/ShortcutOverlay";
import { pickableLabels } from "./triage/pickerEntries";
import { holdQuitWhilePending } from "./quitHold";
import { keepStoredScreen, type StartParts } from "./storedScreenCapture";

export interface MailboxViewProps {
  /** The sign-out sequence; also the thread list store's sign-out callback. */
  onLogout: () => void;
  /** Ends the session when Google rejects even a fresh token. */
  onSessionExpired?: () => void;
}

interface Session {
  settings: SettingsStore;
  store: MailboxStore;
  model: MailboxModel;
  notifier: NewMailNotifier;
  keys: MailboxKeys;
}

export function MailboxView({ onLogout, onSessionExpired = onLogout }: MailboxViewProps) {
  const services = useServices();
  const [session] = useState<Session>(() => {
    const settings = createSettingsStore(services);
    let model: MailboxModel | undefined;
    const notifier = createNewMailNotifier({
      invoke: services.invoke,
      listen: services.listen,
      enabled: () => notificationsEnabled(settings.settings.peek()),
      focused: services.windowFocused,
      window: services.focusEvents,
      onActivate: (threadId) => model?.openFromNotification(threadId),
    });
    const store = services.createThreadListStore(onLogout, onSessionExpired, notifier);
    model = createMailboxModel({ store, settings, onLogout, confirm: services.confirm });
    return { settings, store, model, notifier, keys: createMailboxKeys(model, services.views) };
  });
  useEffect(() => holdQuitWhilePending(session.model.quitWork, services, session.model.showUnsavedWork), [session, services]);
  useEffect(
    () => () => {
      session.notifier.dispose();
      session.model.dispose();
      session.store.dispose();
      session.settings.dispose();
    },
    [session],
  );
  const { model } = session;
  const { views } = services;
  useEffect(
    () => (views.ComposeForm ? watchMailtoLinks(services, model.composeFromLink) : undefined),
    [services, model, views],
  );

  useLayoutEffect(() => bindKeyOwner(session.keys.owner), [session]);
  const mailbox = useRef<HTMLDivElement>(null);
  useEffect(
    () => keepStoredScreen({ model, store: session.store, storage: services.storage, mailbox: () => mailbox.current, parts: startParts(views) }),
    [session, services, views],
  );
  // Whatever an overlay covers takes neither focus nor clicks, from the frame after
  // the overlay's first, which repaints only its panel (the keyboard owner holds the
  // keys typed meanwhile for the overlay's field).
  const covered = useOneFrameLate(model.searchOpen.value || model.paletteOpen.value);

  return (
    <KeyOwnerContext.Provider value={session.keys.owner}>
      <div class="mailbox" ref={mailbox}>
        <InertPart when={covered}>
          <SidebarPanel session={session} views={views} />
        </InertPart>
        <main class="main-column">
          <MainColumn session={session} views={views} covered={covered} />
        </main>
        <Overlays session={session} views={views} />
      </div>
    </KeyOwnerContext.Provider>
  );
}

const nothing = () => {};

/** The sidebar and the list header as a start draws them, before the labels, the profile and the counts are in. */
function startParts(views: MailboxViews): StartParts {
  return {
    sidebar: () => (
      <Sidebar
        labels={[]}
        activeLabel="INBOX"
        profile={null}
        onSelectLabel={nothing}
        onCompose={views.ComposeForm ? nothing : undefined}
        unreadCounts={new Map()}
      />
    ),
    header: () => <ListHeader title={labelDisplayName("INBOX", [])} onLogout={nothing} onRefresh={nothing} notice={null} />,
  };
}

/**
 * Makes a part of the screen inert while something covers it. The thread list is
 * never inside one: inert restyles every element under it, hundreds of
 * milliseconds at thousands of rows, so the list is hidden from assistive
 * technology instead and its cover (the column's view, an overlay's dimming)
 * takes the clicks.
 */
function InertPart({ when, children }: { when: boolean; children: ComponentChildren }) {
  return (
    <div class="inert-part" inert={when}>
      {children}
    </div>
  );
}

function triageOperations({ triage, switchLabel }: MailboxModel): Operations {
  return {
    undo: triage.undo,
    markUnread: triage.markUnread,
    markRead: triage.markRead,
    reportSpam: triage.reportSpam,
    openLabelPicker: triage.openLabelPicker,
    openMovePicker: triage.openMovePicker,
    toggleSelection: triage.toggleSelection,
    extendSelectionDown: triage.extendSelectionDown,
    extendSelectionUp: triage.extendSelectionUp,
    selectAll: triage.selectAll,
    selectNone: triage.selectNone,
    openShortcuts: triage.openShortcuts,
    markImportant: triage.markImportant,
    markNotImportant: triage.markNotImportant,
    switchLabel,
  };
}

interface PanelProps {
  session: Session;
  views: MailboxViews;
}

// The parts of the screen render on their own signals: an overlay opening renders
// the mailbox again, and its first frame must not wait for the sidebar or the list.
const SidebarPanel = memo(SidebarPanelView);
const MainColumn = memo(MainColumnView);

function SidebarPanelView({ session: { store, model }, views }: PanelProps) {
  return (
    <Sidebar
      labels={store.labels.value}
      activeLabel={store.activeLabel.value}
      profile={store.profile.value}
      onSelectLabel={model.switchLabel}
      onCompose={views.ComposeForm ? model.startCompose : undefined}
      unreadCounts={store.unreadCounts.value}
    />
  );
}

function MainColumnView({ session, views, covered }: PanelProps & { covered: boolean }) {
  const content = columnContent(session, views);
  const listShown = content === "list";
  const refreshLasts = useHeldFor(session.store.refreshing.value, REFRESH_MARK_AFTER_MS);
  // The list stays laid out under the reader, the compose form and the settings, which
  // cover it: opening a thread and going back restyle, rebuild and relayout no row, and
  // it is not painted meanwhile (under-view). Every child keeps its place, which keeps
  // the list's identity across states.
  return (
    <>
      <div class="column-stack">
        <div class={listShown ? "list-pane" : "list-pane under-view"}>
          <InertPart when={covered || !listShown}>
            <ListHeader
              title={session.model.title.value}
              onLogout={session.model.signOut}
              onRefresh={session.model.refresh}
              status={listStatus(session.store, refreshLasts)}
              notice={session.store.notice.value}
            />
          </InertPart>
          <ListBody session={session} views={views} shown={listShown} covered={covered || !listShown} />
        </div>
        {listShown ? null : (
          <div class="column-cover" inert={covered}>
            <ColumnView content={content} session={session} views={views} />
          </div>
        )}
      </div>
      <InertPart when={covered}>
        <ToastBar toast={session.model.triage.history.toast.value} onUndo={session.model.triage.undo} onDismiss={session.model.triage.history.dismiss} />
        <HintBar shortcuts={HINTS[content]} />
      </InertPart>
    </>
  );
}

/**
 * How long a refresh runs before the list header marks it. Most answer well
 * within it, and a mark that comes and goes every 15 seconds would draw (and
 * tell a screen reader) twice each time for nothing the user could see.
 */
export const REFRESH_MARK_AFTER_MS = 500;

function listStatus(store: MailboxStore, refreshLasts: boolean): "offline" | "refreshing" | undefined {
  if (store.connection.value === "offline") return "offline";
  return refreshLasts ? "refreshing" : undefined;
}

type ColumnContent = "settings" | "compose" | "reader" | "list";

const HINTS: Record<ColumnContent, readonly Hint[]> = {
  settings: hintsFor("settings"),
  compose: hintsFor("compose"),
  reader: hintsFor("reader"),
  list: hintsFor("list"),
};

// Settings view, compose form and thread reader take the column in this order, each when
// it is plugged in.
function columnContent({ model }: Session, views: MailboxViews): ColumnContent {
  const content = model.mainContent.value;
  if (content === "settings" && views.SettingsView) return "settings";
  if (content === "compose" && views.ComposeForm) return "compose";
  if (content === "reader" && views.ThreadReader && model.openThreadId.value !== null) return "reader";
  return "list";
}

function ColumnView({ content, session, views }: PanelProps & { content: ColumnContent }) {
  const { store, model, settings, keys } = session;
  const { SettingsView, ComposeForm, ThreadReader } = views;
  if (content === "settings" && SettingsView) {
    return (
      <SettingsView
        profile={store.profile.value}
        settings={settings.settings.value}
        onUpdateSetting={settings.updateSetting}
        onClose={model.closeSettings}
        onLogout={model.signOut}
      />
    );
  }
  if (content === "compose" && ComposeForm) {
    return (
      <ComposeForm
        key={model.composeGeneration.value}
        initial={model.composeInitial.value}
        onSend={model.sendCompose}
        onDiscard={model.discardCompose}
        profile={store.profile.value}
        onDirtyChange={model.setComposeDirty}
        knownAddresses={store.knownAddresses}
        ownAddresses={store.ownAddresses.value}
        onContentChange={model.composeEdited}
        draftStatus={model.draftStatus.value}
        initialError={model.composeError.value}
        onDelete={model.deleteCompose}
        onAttachReady={model.setComposeAttach}
      />
    );
  }
  const threadId = model.openThreadId.value;
  if (content === "reader" && ThreadReader && threadId !== null) {
    return (
      <ThreadReader
        key={`${threadId}:${model.replyGeneration.value}`}
        threadId={threadId}
        getThread={store.getThread}
        getCachedThread={store.getCachedThread}
        isStale={store.isStale}
        sendReply={store.sendReply}
        ownAddresses={store.ownAddresses.value}
        onForward={views.ComposeForm ? model.startForward : undefined}
        onForwardAwaited={model.awaitForward}
        onActions={model.setReaderActions}
        drafts={store.drafts}
        findDraft={store.findDraft}
        replyMemory={model.replyMemory}
        onEditDraft={views.ComposeForm ? model.editDraft : undefined}
        holdSend={model.holdSend}
        quitWork={model.quitWork}
        replyDrafts={model.replyDrafts}
        onReopenReply={model.reopenReply}
        onDiscardDraft={model.discardDraft}
        onSentUnseen={model.replySentUnseen}
        onReplyNotSent={model.replyNotSent}
        onClose={model.closeThread}
        onArchive={model.archiveFromReader}
        replyOpen={model.replyOpen.value}
        replyAll={model.replyAll.value}
        onOpenReply={(all) => (all ? model.openReplyAll() : model.openReply())}
        onCloseReply={model.closeReply}
        onMessageArea={keys.setReaderArea}
        messageOrder={settings.settings.value.messageOrder}
        remoteImages={remoteImagesChoice(settings.settings.value)}
        allowedSenders={allowedSenders(settings.settings.value)}
        onAllowSender={(email) =>
          settings.updateSetting(ALLOWED_SENDERS_FIELD, withSenderAllowed(allowedSenders(settings.settings.peek()), email))
        }
      />
    );
  }
  return null;
}

interface ListProps extends PanelProps {
  /** The list shows in the column (it stays laid out under the column's other views). */
  shown: boolean;
  /** Something covers the list: the column's view or an overlay. */
  covered: boolean;
}

function ListBody({ session, views, shown, covered }: ListProps) {
  const { store } = session;
  if (store.loading.value) {
    return <div class="list-status">{store.connection.value === "offline" ? OFFLINE_TEXT : "Loading..."}</div>;
  }
  const error = store.error.value;
  if (error) return <div class="list-status list-error">{error}</div>;
  return <ThreadList session={session} views={views} shown={shown} covered={covered} />;
}

function ThreadList({ session: { store, model }, views, shown, covered }: ListProps) {
  const threads = store.threads.value;
  const area = useRef<HTMLDivElement>(null);
  const { pieces, rowHeight } = useListWindow(area, store.threads, model.selectedIndex, model.listScrollTop());
  const epoch = model.listEpoch.value;
  useScrollAnchor(area, threads, shown);
  // A hidden list loses its scroll offset; it comes back where it was left. Another
  // label's list starts at the top.
  useLayoutEffect(() => {
    if (shown && area.current) area.current.scrollTop = model.listScrollTop();
  }, [model, epoch, shown]);
  // The selected row stays in sight, at once as the selection moves to another
  // thread; a row that is not drawn yet (the next page) is revealed after the
  // render that draws it. A refresh that only moves the selected thread's place
  // (mail arriving above) leaves the scrolling to the anchor.
  const revealLater = useRef(false);
  useEffect(() => {
    let revealed: string | undefined;
    let queued = false;
    // Decided once the model has settled: a refresh first lists the rows, then
    // moves the selection after its thread, and between the two the selected
    // row is briefly another thread.
    const reveal = () => {
      queued = false;
      const id = model.selectedThread.peek()?.id;
      if (id !== undefined && id === revealed) return;
      revealed = id;
      if (area.current) revealLater.current = !revealRow(area.current, model.selectedIndex.peek());
    };
    return effect(() => {
      void model.selectedThread.value;
      if (!queued) {
        queued = true;
        queueMicrotask(reveal);
      }
    });
  }, [model]);
  useLayoutEffect(() => {
    if (revealLater.current && area.current) revealLater.current = !revealRow(area.current, model.selectedIndex.peek());
  });
  const onScroll = (event: Event) => {
    const element = event.currentTarget as HTMLElement;
    model.listScrolled(element.scrollTop, element.clientHeight, element.scrollHeight);
  };
  const focusable = shown && !covered;
  useEffect(() => (focusable && area.current ? followSelectionWithFocus(area.current, model.selectedIndex) : undefined), [model, focusable]);
  // Rows taken out (archive, trash) or replaced by a refresh: the row that took the
  // selection is the active one; so is a selected row that was not drawn until now.
  // Drawn rows learn their place in the list.
  useLayoutEffect(() => {
    if (!area.current) return;
    numberRows(area.current, threads.length);
    if (focusable) markSelectedRow(area.current, model.selectedIndex.peek());
  });
  // A covered list keeps no focus, as an inert one would not.
  useLayoutEffect(() => {
    const active = document.activeElement;
    const list = area.current;
    if (covered && list && active instanceof HTMLElement && (active === list || isRowOf(list, active))) active.blur();
  }, [covered]);
  return (
    <div
      class="thread-list"
      ref={area}
      onScroll={onScroll}
      aria-hidden={covered ? "true" : undefined}
      tabIndex={threads.length > 0 ? -1 : undefined}
      role={threads.length > 0 ? "listbox" : undefined}
      aria-label={threads.length > 0 ? model.title.value : undefined}
    >
      {threads.length === 0 ? (
        <EmptyList text={emptyListText(store.activeLabel.value, store.labels.value)} />
      ) : (
        pieces.map((piece) =>
          "group" in piece ? (
            <ThreadRowGroup
              key={piece.group.key}
              group={piece.group}
              rowHeight={rowHeight}
              selectionMark={model.selectionMark}
              checkedMark={model.triage.checkedMark}
              onClick={views.ThreadReader ? model.openRowOf : undefined}
            />
          ) : (
            <ThreadGap key={piece.gap} rows={piece.rows} rowHeight={rowHeight} />
          ),
        )
      )}
      {store.loadingMore.value ? <div class="list-loading-more">Loading more...</div> : null}
    </div>
  );
}

/**
 * Keeps the keyboard focus on the list while it shows, the selected row its active
 * descendant, so that a screen reader announces each row the selection moves to. The
 * focus itself stays on the list: moving it from row to row held each key's frame back
 * by about 5 ms. Focus that is elsewhere (a field, the sidebar, an overlay) stays where
 * it is.
 */
function followSelectionWithFocus(list: HTMLElement, selectedIndex: ReadonlySignal<number>): () => void {
  return effect(() => markSelectedRow(list, selectedIndex.value));
}

function markSelectedRow(list: HTMLElement, index: number): void {
  const row = rowAt(list, index);
  const drawn = row !== undefined && row.classList.contains("thread-row");
  if (!drawn) {
    list.removeAttribute("aria-activedescendant");
    return;
  }
  if (list.getAttribute("aria-activedescendant") !== row.id) list.setAttribute("aria-activedescendant", row.id);
  const active = document.activeElement;
  const focusIsFree = active === null || active === document.body || isRowOf(list, active);
  if (focusIsFree) list.focus({ preventScroll: true });
}

function EmptyList({ text }: { text: EmptyListText }) {
  return (
    <div class="list-empty">
      <div class="list-empty-title">{text.title}</div>
      {text.subtitle ? <div class="list-empty-subtitle">{text.subtitle}</div> : null}
    </div>
  );
}

function Overlays({ session: { model, store }, views }: PanelProps) {
  const { SearchOverlay, CommandPalette } = views;
  const { triage } = model;
  const pickerMode = triage.picker.value;
  // The palette stays in the document, hidden while closed, from the first idle
  // moment after the start on (or from its first opening, if that comes first):
  // opening it then creates no element.
  const paletteMounted = useAfterStart() || model.paletteOpen.value;
  return (
    <>
      {pickerMode !== null ? (
        <LabelPicker
          mode={pickerMode}
          labels={pickableLabels(store.labels.value, pickerMode, store.activeLabel.value)}
          presence={triage.labelPresence}
          onPick={triage.pickLabel}
          onCreate={triage.createLabel}
          onClose={triage.closePicker}
        />
      ) : null}
      {triage.shortcutsOpen.value ? <ShortcutOverlay onClose={triage.closeShortcuts} /> : null}
      {model.searchOpen.value && SearchOverlay ? (
        <SearchOverlay onSelect={model.chooseSearchResult} onClose={model.closeSearch} />
      ) : null}
      {CommandPalette && paletteMounted ? (
        <CommandPalette
          open={model.paletteOpen.value}
          onNavigate={model.paletteNavigate}
          onSearch={SearchOverlay ? model.paletteSearch : undefined}
          onSettings={views.SettingsView ? model.paletteSettings : undefined}
          onCompose={views.ComposeForm ? model.paletteCompose : undefined}
          onToggleTheme={model.paletteToggleTheme}
          onReplyAll={model.readerActions.value ? model.paletteReplyAll : undefined}
          onForward={model.readerActions.value && views.ComposeForm ? model.paletteForward : undefined}
          onAttachFiles={model.composing.value && model.composeAttach.value ? model.paletteAttachFiles : undefined}
          onCommand={model.paletteRun(triageOperations(model))}
          onClose={model.closePalette}
        />
      ) : null}
    </>
  );
}
