import { useEffect, useState } from "react";
import { listen } from "@/lib/core";
import { SELECTION_PROGRESS_EVENT } from "./SelectionOverlay";

interface SelectionSize {
  width: number;
  height: number;
}

function readSize(payload: unknown): SelectionSize | null {
  if (!payload || typeof payload !== "object") return null;
  const { width, height } = payload as Record<string, unknown>;
  return typeof width === "number" && typeof height === "number" ? { width, height } : null;
}

/**
 * While a region selection runs, every window but the selection layers shows
 * what is going on and the size of the rectangle being dragged.
 */
export function StealthCaptureBanner() {
  const [visible, setVisible] = useState(false);
  const [size, setSize] = useState<SelectionSize | null>(null);

  useEffect(() => {
    let gone = false;
    const stops: Array<() => void> = [];
    const add = (event: string, handler: (payload: unknown) => void) =>
      listen(event, handler)
        .then((stop) => (gone ? stop() : stops.push(stop)))
        .catch(() => {});
    const hide = () => {
      setVisible(false);
      setSize(null);
    };
    void add("capture-selection-started", () => {
      setVisible(true);
      setSize(null);
    });
    void add(SELECTION_PROGRESS_EVENT, (payload) => setSize(readSize(payload)));
    void add("capture-closed", hide);
    void add("captured-selection", hide);
    return () => {
      gone = true;
      stops.forEach((stop) => stop());
    };
  }, []);

  if (!visible) return null;
  return (
    <div
      role="status"
      data-testid="stealth-capture-banner"
      className="pointer-events-none fixed inset-x-0 bottom-3 z-[2147483647] flex justify-center"
    >
      <div className="rounded-full bg-black/80 px-3 py-1.5 text-xs text-white shadow-lg">
        Hidden screenshot — drag to select on screen
        {size ? ` (${size.width} × ${size.height})` : ""}
        {" · "}
        <kbd className="rounded border border-white/40 px-1 font-sans">Esc</kbd> to cancel
      </div>
    </div>
  );
}
