import { useRef, type DragEvent, type KeyboardEvent } from "react";

/**
 * What a drop area for one file does: a click, Enter or Space opens its
 * hidden file chooser (`input`), and a file dropped on it is taken; while
 * `busy` it does neither. Spread `areaProps` on the area.
 */
export function useDropArea(busy: boolean, take: (file: File | undefined) => void) {
  const input = useRef<HTMLInputElement>(null);
  const open = () => {
    if (!busy) input.current?.click();
  };
  const areaProps = {
    onClick: open,
    onKeyDown: (event: KeyboardEvent<HTMLElement>) => {
      if (event.key === "Enter" || event.key === " ") {
        event.preventDefault();
        open();
      }
    },
    onDragOver: (event: DragEvent<HTMLElement>) => event.preventDefault(),
    onDrop: (event: DragEvent<HTMLElement>) => {
      event.preventDefault();
      if (!busy) take(event.dataTransfer.files[0]);
    },
  };
  return { input, areaProps };
}
