import { GripVertical } from "lucide-react";
import { startWindowDrag } from "@/lib/window-shell";

/** The overlay's drag handle: pressing and dragging moves the window. */
export function DragButton() {
  return (
    <button
      type="button"
      aria-label="Move window"
      className="qv-overlay-drag-handle qv-overlay-action qv-overlay-action--icon-only"
      onMouseDown={(event) => {
        if (event.button === 0) startWindowDrag();
      }}
    >
      <GripVertical />
    </button>
  );
}
