import { useId, useState } from "react";
import { MarkdownDropZone } from "@/components/documents/MarkdownDropZone";
import { keepKeysInField } from "@/components/documents/ResumeUploadField";
import { Textarea } from "@/components/ui/primitives";
import { mergeUploadedText } from "@/lib/prep/markdown";
import { oversizedUploadMessage } from "@/lib/prep/service";

/**
 * A labelled text box of prep material (its key presses stay in the box),
 * with a compact drop zone under it when `drop` is given.
 */
export function MaterialTextField({
  label,
  rows,
  value,
  placeholder,
  onChange,
  drop,
}: {
  label: string;
  rows: number;
  value: string;
  placeholder: string;
  onChange: (value: string) => void;
  drop?: { title: string; description: string; onFile: (file: File, text: string) => void };
}) {
  const id = useId();
  return (
    <div className="flex flex-col gap-1.5">
      <label htmlFor={id} className="text-sm font-medium">
        {label}
      </label>
      <Textarea
        id={id}
        rows={rows}
        value={value}
        placeholder={placeholder}
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={keepKeysInField}
      />
      {drop && <MarkdownDropZone compact title={drop.title} description={drop.description} onFile={drop.onFile} />}
    </div>
  );
}

/**
 * Merging dropped files into material fields: `mergeInto(current, apply)`
 * gives a drop zone's file callback; a file too long to use is refused with
 * `uploadError` and leaves the field as it was.
 */
export function useUploadMerge() {
  const [uploadError, setUploadError] = useState<string | null>(null);
  const mergeInto = (current: string, apply: (value: string) => void) => (file: File, text: string) => {
    const refused = oversizedUploadMessage(file.name, text.length);
    setUploadError(refused);
    if (!refused) apply(mergeUploadedText(current, text, file.name));
  };
  return { uploadError, mergeInto };
}
