/**
 * The overlay bar: the view of the main window (route "/"). One horizontal
 * bar with the text field and the actions; under it the answer, the current
 * conversation, the attached files or the interview panel.
 */
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useApp } from "@/app/context/AppProvider";
import { ErrorBoundary } from "@/app/layout/ErrorBoundary";
import { ErrorLayout } from "@/app/layout/ErrorLayout";
import { invoke, listen } from "@/lib/core";
import { useSystemAudio, type SystemAudio } from "@/features/interview/useSystemAudio";
import { Updater } from "@/features/updater/Updater";
import { migrateLocalStorageToSQLite } from "@/lib/database/conversations";
import { getPlatform, platformText } from "@/lib/platform";
import { APP_NAME } from "@/lib/prompts";
import { CHAT_HISTORY_MIGRATED_KEY } from "@/lib/settings/keys";
import { getShortcutsConfig } from "@/lib/settings/shortcuts";
import { useOverlayTour } from "@/lib/tours";
import { SHORTCUT_REGISTRATION_ERROR_EVENT } from "@/lib/globalShortcuts";
import { cn } from "@/lib/utils";
import { OVERLAY_CUSTOMIZATION_CHANGED } from "./chatShared";
import {
  AppLogo,
  CustomCursor,
  DragButton,
  OverlayResizeHandles,
  StealthDisabledBanner,
  StealthDisabledBannerTimed,
  useOverlayChrome,
} from "./chrome";
import {
  CompletionActions,
  CompletionOverlayHeaderStatus,
  CompletionResponsePanel,
  FilesPanel,
  Input,
  MessageHistoryPanel,
} from "./controls";
import { applyOverlayWindowSize, handleOverlayDragMouseDown, isOverlayResizing } from "./geometry";
import { ListenOverlayHeaderStatus } from "./listen/HeaderStatus";
import { ListenOverlayPanel } from "./listen/ListenPanel";
import { SystemAudio as SystemAudioButton } from "./listen/ToolbarButton";
import { StealthOffInterviewConfirm } from "./StealthOffInterviewConfirm";
import { useCompletion } from "./useCompletion";

export { StealthOffInterviewConfirm };

export const FRAME_COLLAPSE_QUIET_MS = 150;
export { SHORTCUT_REGISTRATION_ERROR_EVENT };

// ---- frame ----

export function OverlayPanel({
  children,
  className,
  chrome,
  headerInput,
  headerStatus,
  topNotice,
  expanded = false,
  frameRef,
}: {
  children?: ReactNode;
  className?: string;
  chrome?: ReactNode;
  headerInput?: ReactNode;
  headerStatus?: ReactNode;
  topNotice?: ReactNode;
  expanded?: boolean;
  frameRef?: React.Ref<HTMLDivElement>;
}) {
  const { setOverlayDimensions } = useApp();
  return (
    <div
      ref={frameRef}
      className={cn("qv-overlay relative flex flex-col gap-2 rounded-2xl p-2", className)}
      data-slot="overlay-panel"
      data-expanded={expanded ? "true" : "false"}
    >
      <OverlayResizeHandles
        enabled
        expanded={expanded}
        onResizeComplete={(dimensions) => {
          setOverlayDimensions(dimensions);
          void applyOverlayWindowSize(expanded);
        }}
      />
      {topNotice ? <div className="qv-overlay__notice">{topNotice}</div> : null}
      <div className="qv-overlay__header flex items-center gap-2">
        <div
          className="qv-overlay-drag-handle flex shrink-0 cursor-grab items-center gap-1.5 [&>*]:pointer-events-none"
          data-shell-drag-region=""
          title="Drag to move"
          onMouseDown={(event) => handleOverlayDragMouseDown(event)}
        >
          <AppLogo className="size-5" />
          <span className="text-sm font-semibold">{APP_NAME}</span>
        </div>
        {headerStatus}
        <div className="flex min-w-0 flex-1 items-center">{headerInput ?? <span />}</div>
        <div className="flex shrink-0 items-center gap-1">{chrome ?? <span />}</div>
      </div>
      {children}
    </div>
  );
}

// ---- bar hook ----

export function useOverlayApp(): { isHidden: boolean; systemAudio: SystemAudio } {
  const systemAudio = useSystemAudio();
  const [isHidden, setIsHidden] = useState(false);

  useEffect(() => {
    invoke("update_shortcuts", { config: getShortcutsConfig() })
      .catch((error: unknown) => console.error("Failed to initialize shortcuts:", error));
    if (localStorage.getItem(CHAT_HISTORY_MIGRATED_KEY) !== "true") {
      migrateLocalStorageToSQLite()
        .then((result) => console.info("Legacy conversations moved:", result.migratedCount))
        .catch((error: unknown) => console.error("Legacy conversation migration failed:", error));
    }
  }, []);

  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    listen<unknown>("toggle-window-visibility", (payload) => {
        if (typeof payload !== "boolean") return;
        // The core hides nothing itself for this shortcut except on macOS,
        // where the window is hidden natively.
        if (platformText().toLowerCase().includes("mac")) return;
        setIsHidden(payload);
        const content = document.getElementById("popover-content");
        if (content) {
          content.style.display = "none";
          content.setAttribute("data-state", "closed");
        }
        document.querySelectorAll('[aria-haspopup="dialog"][data-state="open"]').forEach((trigger) => {
          trigger.setAttribute("data-state", "closed");
          trigger.setAttribute("aria-expanded", "false");
        });
      })
      .then((unlisten) => (gone ? unlisten() : (stop = unlisten)))
      .catch((error: unknown) => console.debug("Window visibility events unavailable:", error));
    return () => {
      gone = true;
      stop?.();
    };
  }, []);

  useEffect(() => {
    const onError = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      if (!Array.isArray(detail)) return;
      const failures = detail
        .filter((t): t is unknown[] => Array.isArray(t))
        .map(([action, key, error]) => ({ action: String(action ?? ""), key: String(key ?? ""), error: String(error ?? "") }))
        .filter((f) => f.action !== "" && f.key !== "");
      if (failures.length > 0) console.warn("Some shortcuts could not be registered:", failures);
    };
    window.addEventListener(SHORTCUT_REGISTRATION_ERROR_EVENT, onError);
    return () => window.removeEventListener(SHORTCUT_REGISTRATION_ERROR_EVENT, onError);
  }, []);

  return { isHidden, systemAudio };
}

// ---- the bar ----

function Bar() {
  useOverlayTour();
  const { isHidden, systemAudio: c } = useOverlayApp();
  const { customizable, overlayCustomization, stealthModeEnabled, stealthRefusal } = useApp();
  const completion = useCompletion();
  const { isControlEnabled } = useOverlayChrome();
  const frameRef = useRef<HTMLDivElement>(null);

  const panelOpen = completion.completionPanelVisible || completion.messageHistoryOpen || completion.isFilesPopoverOpen;
  const sizingExpanded =
    (c.capturing && c.listenPanelExpanded) || (!c.capturing && c.isPopoverOpen) || panelOpen;
  const expanded = c.stealthOffConfirmOpen || sizingExpanded;
  const { width, collapsedHeight, expandedHeight } = overlayCustomization.dimensions;

  const latest = useRef({ sizingExpanded, panelOpen, isHidden });
  latest.current = { sizingExpanded, panelOpen, isHidden };

  useEffect(() => {
    void applyOverlayWindowSize(sizingExpanded);
  }, [width, collapsedHeight, expandedHeight, c.capturing, c.isPopoverOpen, c.listenPanelExpanded, panelOpen, sizingExpanded]);

  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    listen(OVERLAY_CUSTOMIZATION_CHANGED, () => void applyOverlayWindowSize(latest.current.sizingExpanded))
      .then((unlisten) => (gone ? unlisten() : (stop = unlisten)))
      .catch((error: unknown) => console.debug("Customization events unavailable:", error));
    return () => {
      gone = true;
      stop?.();
    };
  }, []);

  // Collapse once the frame's size has settled and nothing needs the room.
  useEffect(() => {
    const frame = frameRef.current;
    if (!frame || typeof ResizeObserver === "undefined") return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const check = () => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        const now = latest.current;
        if (isOverlayResizing() || frame.getAttribute("data-expanded") === "true") return;
        if (now.panelOpen || now.sizingExpanded || now.isHidden) return;
        void applyOverlayWindowSize(false);
      }, FRAME_COLLAPSE_QUIET_MS);
    };
    const observer = new ResizeObserver(check);
    observer.observe(frame);
    check();
    return () => {
      observer.disconnect();
      if (timer) clearTimeout(timer);
    };
  }, [isHidden, c.capturing, c.listenPanelExpanded, collapsedHeight, panelOpen]);

  // While a panel is open, follow its size.
  useEffect(() => {
    const frame = frameRef.current;
    if (!panelOpen || !frame || typeof ResizeObserver === "undefined") return;
    const apply = () => {
      if (!isOverlayResizing()) void applyOverlayWindowSize(true);
    };
    const observer = new ResizeObserver(apply);
    observer.observe(frame);
    apply();
    return () => observer.disconnect();
  }, [panelOpen, width, expandedHeight, collapsedHeight]);

  // Where hiding the overlay failed, listening never looks hidden: the notice stays up.
  const topNotice = c.stealthOffConfirmOpen ? (
    <StealthOffInterviewConfirm
      open
      refusal={stealthRefusal}
      onEnableStealthAndContinue={() => void c.startInterviewWithStealth()}
      onContinueWithoutStealth={() => void c.continueInterviewWithoutStealth()}
      onDismiss={c.dismissStealthOffConfirm}
    />
  ) : stealthModeEnabled ? null : !c.capturing ? (
    <StealthDisabledBannerTimed enabled />
  ) : stealthRefusal ? (
    <StealthDisabledBanner />
  ) : null;

  const headerStatus = (
    <>
      {c.capturing || c.error ? (
        <ListenOverlayHeaderStatus
          setupRequired={c.setupRequired}
          error={c.error || ""}
          speechFailed={c.speechFailed}
          isProcessing={c.isProcessing}
          isAIProcessing={c.isAIProcessing}
          capturing={c.capturing}
          listenPanelExpanded={c.listenPanelExpanded}
          onExpandListenPanel={c.expandListenPanel}
          onStop={c.capturing ? () => void c.stopCapture() : undefined}
        />
      ) : null}
      {!c.capturing && completion.isPopoverOpen && !completion.completionPanelExpanded ? (
        <CompletionOverlayHeaderStatus onExpand={completion.expandCompletionPanel} />
      ) : null}
    </>
  );

  const showActions =
    isControlEnabled("completionScreenshot") || isControlEnabled("completionFiles") || isControlEnabled("dashboard");

  return (
    <div
      className="qv-overlay-shell"
      data-overlay-icon-size={overlayCustomization.iconSize}
      style={isHidden ? { display: "none", pointerEvents: "none" } : undefined}
    >
      <OverlayPanel
        frameRef={frameRef}
        expanded={expanded}
        topNotice={topNotice}
        headerStatus={headerStatus}
        headerInput={!c.capturing && isControlEnabled("completionInput") ? <Input completion={completion} isHidden={isHidden} /> : undefined}
        chrome={
          <>
            {isControlEnabled("updater") ? <Updater /> : null}
            {isControlEnabled("dragHandle") ? <DragButton /> : null}
          </>
        }
      >
        <div className="qv-overlay__toolbar flex flex-wrap items-center gap-1">
          {isControlEnabled("systemAudio") ? <SystemAudioButton {...c} /> : null}
          {showActions ? <CompletionActions completion={completion} /> : null}
        </div>
        {completion.messageHistoryOpen ? <MessageHistoryPanel completion={completion} /> : null}
        {completion.completionPanelVisible ? <CompletionResponsePanel completion={completion} /> : null}
        {completion.isFilesPopoverOpen && completion.attachedFiles.length > 0 ? <FilesPanel completion={completion} /> : null}
        {isControlEnabled("systemAudio") && (c.setupRequired || c.error || (c.capturing && c.listenPanelExpanded)) ? (
          <ListenOverlayPanel {...c} />
        ) : null}
      </OverlayPanel>
      {customizable.cursor.type === "invisible" && getPlatform() !== "linux" ? <CustomCursor /> : null}
    </div>
  );
}

/** The view of route "/". */
export default function App() {
  return (
    <ErrorBoundary fallback={() => <ErrorLayout isCompact />}>
      <Bar />
    </ErrorBoundary>
  );
}

export { App };
