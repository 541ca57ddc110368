import { useEffect, useRef, useState, type CSSProperties, type MouseEvent as ReactMouseEvent } from "react";
import { emit, invoke } from "@/lib/core";

/** Both sides of a selection must reach this many CSS pixels, or the drag cancels. */
export const SELECTION_MIN_SIZE = 10;
export const SELECTION_PROGRESS_EVENT = "capture-selection-progress";

export interface SelectionCoords {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A CSS-pixel rectangle in physical pixels of the monitor image. */
export function toPhysicalCoords(left: number, top: number, width: number, height: number, ratio: number): SelectionCoords {
  return {
    x: Math.round(left * ratio),
    y: Math.round(top * ratio),
    width: Math.round(width * ratio),
    height: Math.round(height * ratio),
  };
}

/**
 * The layer's backdrop: transparent where the desktop composites windows,
 * else the monitor's frozen image (a data URL) stretched over the window,
 * whose CSS size is the image's physical size over the device pixel ratio.
 */
export function layerBackground(imageUrl: string | null): CSSProperties {
  if (!imageUrl) return { background: "transparent" };
  return {
    backgroundImage: `url("${imageUrl}")`,
    backgroundSize: "100% 100%",
    backgroundRepeat: "no-repeat",
  };
}

function cancelSelection(): void {
  invoke("close_overlay_window").catch(() => {});
}

/**
 * The region-selection layer of one monitor. It draws no rectangle or dimming,
 * so a selection leaves no trace on a screen share; the size shows in the
 * other windows' banner. Without a compositor the transparent window would be
 * black, so the core hands over the monitor's frozen image to show beneath.
 * A drag captures (or, below the minimum size, cancels); Escape cancels.
 */
export default function Overlay({ monitorIndex }: { monitorIndex: number }) {
  const drag = useRef({ dragging: false, x: 0, y: 0 });
  const [imageUrl, setImageUrl] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    invoke<string | null>("get_selection_background")
      .then((url) => {
        if (live) setImageUrl(url ?? null);
      })
      .catch((error: unknown) => {
        console.error("Error loading the monitor image", error);
      });
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" && event.keyCode !== 27) return;
      event.preventDefault();
      event.stopPropagation();
      event.stopImmediatePropagation();
      drag.current.dragging = false;
      cancelSelection();
    };
    // Capture phase on the window, the document and its body: the first one
    // to see the key stops it, so one press cancels once.
    const targets: EventTarget[] = [window, document, document.body];
    for (const target of targets) target.addEventListener("keydown", onKey as EventListener, true);
    return () => {
      for (const target of targets) target.removeEventListener("keydown", onKey as EventListener, true);
    };
  }, []);

  const onMouseDown = (event: ReactMouseEvent) => {
    event.preventDefault();
    event.stopPropagation();
    drag.current = { dragging: true, x: event.clientX, y: event.clientY };
  };

  const onMouseMove = (event: ReactMouseEvent) => {
    if (!drag.current.dragging) return;
    event.preventDefault();
    event.stopPropagation();
    const width = Math.abs(event.clientX - drag.current.x);
    const height = Math.abs(event.clientY - drag.current.y);
    if (width > 0 && height > 0) {
      emit(SELECTION_PROGRESS_EVENT, { width: Math.round(width), height: Math.round(height) }).catch(() => {});
    }
  };

  const onMouseUp = (event: ReactMouseEvent) => {
    if (!drag.current.dragging) return;
    event.preventDefault();
    event.stopPropagation();
    const start = drag.current;
    drag.current = { ...start, dragging: false };
    const left = Math.min(start.x, event.clientX);
    const top = Math.min(start.y, event.clientY);
    const width = Math.abs(event.clientX - start.x);
    const height = Math.abs(event.clientY - start.y);
    if (width < SELECTION_MIN_SIZE || height < SELECTION_MIN_SIZE) {
      cancelSelection();
      return;
    }
    const ratio = window.devicePixelRatio || 1;
    const coords = toPhysicalCoords(left, top, width, height, ratio);
    invoke("capture_selected_area", { coords, monitorIndex }).catch((error: unknown) => {
      console.error("Error capturing selected area", error);
    });
  };

  return (
    <div
      data-testid="capture-selection-layer"
      data-monitor-index={monitorIndex}
      className="fixed inset-0 cursor-crosshair select-none"
      style={layerBackground(imageUrl)}
      onMouseDown={onMouseDown}
      onMouseMove={onMouseMove}
      onMouseUp={onMouseUp}
    />
  );
}
