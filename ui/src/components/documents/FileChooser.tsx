import { forwardRef } from "react";

/**
 * The hidden file input behind a drop area: opened by the area's click,
 * hands over the first chosen file, and is reset after each choice so the
 * same file can be chosen again.
 */
export const FileChooser = forwardRef<HTMLInputElement, { accept: string; onFile: (file: File | undefined) => void }>(
  ({ accept, onFile }, ref) => (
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
  ),
);
FileChooser.displayName = "FileChooser";
