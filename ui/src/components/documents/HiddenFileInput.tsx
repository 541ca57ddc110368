import { forwardRef } from "react";

export interface HiddenFileInputProps {
  accept: string;
  /** The chosen file (the first one), or undefined when the choice was cancelled. */
  onFile: (file: File | undefined) => void;
}

/**
 * The file chooser behind a drop area: opened by the area's click, its own
 * clicks kept from the area, and reset after each choice so the same file
 * can be chosen again.
 */
export const HiddenFileInput = forwardRef<HTMLInputElement, HiddenFileInputProps>(function HiddenFileInput({ accept, onFile }, ref) {
  return (
    <input
      ref={ref}
      type="file"
      accept={accept}
      className="hidden"
      tabIndex={-1}
      onClick={(event) => event.stopPropagation()}
      onChange={(event) => {
        const file = event.target.files?.[0];
        event.target.value = "";
        onFile(file);
      }}
    />
  );
});
