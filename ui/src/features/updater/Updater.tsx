import { useCallback, useEffect, useReducer, useRef, useState } from "react";
import * as PopoverPrimitive from "@radix-ui/react-popover";
import { Check, Download, Loader2 } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Markdown } from "@/components/markdown/Markdown";
import { useWindowResize } from "@/features/overlay/geometry";
import { cn } from "@/lib/utils";
import {
  INITIAL_UPDATER_STATE,
  MANUAL_DOWNLOAD_URL,
  RESTART_DELAY_MS,
  checkForUpdate,
  downloadAndInstall,
  isCommandMissing,
  isUpdateBusy,
  restartApplication,
  updaterErrorText,
  updaterReducer,
} from "@/lib/updater";
import { invoke } from "@/lib/core";

export interface UpdaterProps {
  /** Told when the popover opens or closes (the window itself is resized here). */
  onPopoverOpenChange?: (open: boolean) => void;
}

function openManualDownload(event: React.MouseEvent<HTMLAnchorElement>): void {
  event.preventDefault();
  invoke("plugin:opener|open_url", { url: MANUAL_DOWNLOAD_URL }).catch((error: unknown) =>
    console.error("Failed to open download page:", error),
  );
}

/** The overlay's update button and its popover. */
export function Updater({ onPopoverOpenChange }: UpdaterProps) {
  const [state, dispatch] = useReducer(updaterReducer, INITIAL_UPDATER_STATE);
  const [open, setOpenState] = useState(false);
  const openRef = useRef(false);
  const restartTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const { resizeWindow } = useWindowResize();

  // The popover hangs below the bar: the window grows while it is open and
  // shrinks back once it has closed.
  const setOpen = useCallback(
    (next: boolean) => {
      setOpenState(next);
      if (openRef.current === next) return;
      openRef.current = next;
      resizeWindow(next);
      onPopoverOpenChange?.(next);
    },
    [onPopoverOpenChange, resizeWindow],
  );

  useEffect(() => {
    let active = true;
    dispatch({ type: "check-started" });
    checkForUpdate()
      .then((update) => {
        if (!active) return;
        dispatch(update ? { type: "check-found", update } : { type: "check-none" });
      })
      .catch((error: unknown) => {
        if (!active) return;
        if (isCommandMissing(error)) console.info("Updates unavailable:", updaterErrorText(error));
        else console.error("Failed to check for updates:", error);
        dispatch({ type: "check-failed" });
        setOpen(false);
      });
    return () => {
      active = false;
      if (restartTimer.current) clearTimeout(restartTimer.current);
    };
    // One check per load of the overlay.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const install = async () => {
    if (!state.update || (state.status !== "available" && state.status !== "failed")) return;
    dispatch({ type: "download-started" });
    try {
      await downloadAndInstall(state.update, (payload) => dispatch({ type: "download-event", payload }));
      dispatch({ type: "install-done" });
      restartTimer.current = setTimeout(() => {
        restartApplication().catch((error: unknown) => console.error("Failed to restart after update:", error));
      }, RESTART_DELAY_MS);
    } catch (error) {
      console.error("Failed to download/install update:", error);
      dispatch({ type: "install-failed", error: updaterErrorText(error) });
      setOpen(true);
    }
  };

  if (state.status === "uptodate" || state.status === "error") return null;

  const busy = isUpdateBusy(state.status);
  const version = state.update?.version ?? "";
  const label = "Update available: " + version;

  let actionLabel: React.ReactNode;
  if (state.status === "downloading") {
    actionLabel = (
      <>
        <Loader2 className="animate-spin" /> {"Downloading... " + state.progress.percentage + "%"}
      </>
    );
  } else if (state.status === "installing") {
    actionLabel = "Installing...";
  } else if (state.status === "ready") {
    actionLabel = (
      <>
        <Check /> Ready - Restarting...
      </>
    );
  } else {
    actionLabel = (
      <>
        <Download /> Download &amp; Install Update
      </>
    );
  }

  return (
    <PopoverPrimitive.Root
      open={open}
      onOpenChange={(next) => {
        // While an update is under way only the button closes the popover.
        if (!next && busy) return;
        setOpen(next);
      }}
    >
      <PopoverPrimitive.Trigger asChild>
        <button
          type="button"
          title={label}
          aria-label={label}
          disabled={state.status === "checking"}
          className="qv-overlay-action qv-overlay-action--icon-only"
          onClick={(event) => {
            // The button itself always toggles, even while busy.
            event.preventDefault();
            setOpen(!open);
          }}
        >
          {state.status === "checking" ? <Loader2 className="animate-spin" /> : <Download />}
        </button>
      </PopoverPrimitive.Trigger>
      <PopoverPrimitive.Portal>
        <PopoverPrimitive.Content
          data-slot="popover-content"
          side="bottom"
          align="end"
          sideOffset={8}
          className="relative z-50 flex flex-col gap-3 rounded-xl border border-border p-4 text-popover-foreground shadow-md"
          style={{ width: "100vw" }}
        >
          <h2 className="text-base font-semibold">Update Available</h2>
          <p className="text-sm">{"A new version (" + version + ") is available. Here's what's new:"}</p>
          <div className="overflow-y-auto text-sm" style={{ maxHeight: "calc(100vh - 10rem)" }}>
            {state.update?.body ? (
              <Markdown>{state.update.body}</Markdown>
            ) : (
              <p className="text-muted-foreground">Release notes not available for this version.</p>
            )}
          </div>
          <Button
            variant={state.status === "failed" ? "destructive" : "default"}
            disabled={busy}
            onClick={() => void install()}
          >
            {actionLabel}
          </Button>
          {state.status === "failed" && state.error && (
            <p role="alert" className={cn("text-xs text-destructive")}>
              {state.error}
            </p>
          )}
          <p className="text-xs text-muted-foreground">
            Having trouble downloading?{" "}
            <a href={MANUAL_DOWNLOAD_URL} onClick={openManualDownload} className="underline">
              Download manually
            </a>
          </p>
        </PopoverPrimitive.Content>
      </PopoverPrimitive.Portal>
    </PopoverPrimitive.Root>
  );
}
