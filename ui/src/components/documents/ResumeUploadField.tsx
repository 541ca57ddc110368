import { useId, useState, type KeyboardEvent } from "react";
import { FileUp, LoaderCircle, X } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Textarea } from "@/components/ui/primitives";
import { clearSavedResume, getSavedResume, saveResume } from "@/lib/settings/preferences";
import { cn } from "@/lib/utils";
import { HiddenFileInput } from "./HiddenFileInput";
import { readFileText } from "./readFileText";
import { isPdfFile, parsePdfToText } from "./pdf";
import { useDropArea } from "./useDropArea";

export const RESUME_ACCEPT = ".md,.markdown,.txt,.pdf";
export const PDF_PARSE_FAILED = "Could not parse PDF. Try exporting as .txt or copy-paste your resume.";

/** Stops key presses in a text box from reaching the page's own key handlers. */
export function keepKeysInField(event: KeyboardEvent<HTMLElement>): void {
  event.stopPropagation();
}

export interface ResumeUploadFieldProps {
  value: string;
  onChange: (text: string) => void;
  className?: string;
}

/** The resume box with file upload and the saved-resume controls. */
export function ResumeUploadField({ value, onChange, className }: ResumeUploadFieldProps) {
  const id = useId();
  const [saved, setSaved] = useState<string | undefined>(() => getSavedResume());
  const [parsing, setParsing] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const take = async (file: File | undefined) => {
    if (!file) return;
    setError(null);
    if (!isPdfFile(file)) {
      try {
        onChange(await readFileText(file));
      } catch (failure) {
        console.error("Failed to read resume file:", failure);
        setError(failure instanceof Error ? failure.message : "Could not read this file.");
      }
      return;
    }
    setParsing(true);
    try {
      onChange(await parsePdfToText(file));
    } catch (failure) {
      console.error("Failed to parse resume PDF:", failure);
      setError(PDF_PARSE_FAILED);
    } finally {
      setParsing(false);
    }
  };

  const { input, areaProps } = useDropArea(parsing, (file) => void take(file));
  const trimmed = value.trim();

  return (
    <div className={cn("flex flex-col gap-2", className)} data-slot="resume-upload-field">
      <div className="flex items-center justify-between gap-2">
        <label htmlFor={id} className="text-sm font-medium">
          Resume (optional)
        </label>
        {saved !== undefined && (
          <span className="flex items-center gap-1 text-xs text-muted-foreground">
            Saved resume loaded
            <button
              type="button"
              title="Clear saved resume"
              aria-label="Clear saved resume"
              className="rounded-full p-0.5 hover:bg-accent"
              onClick={() => {
                clearSavedResume();
                setSaved(undefined);
              }}
            >
              <X className="size-3" aria-hidden="true" />
            </button>
          </span>
        )}
      </div>
      <Textarea
        id={id}
        rows={4}
        value={value}
        placeholder="Paste resume or key bullets…"
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={keepKeysInField}
      />
      <div
        role="button"
        tabIndex={0}
        aria-label="Drop or click to upload resume"
        aria-busy={parsing}
        {...areaProps}
        className={cn(
          "flex items-center justify-center gap-2 rounded-xl border border-dashed border-qv-pebble px-3 py-2 text-xs text-muted-foreground",
          parsing ? "opacity-70" : "hover:border-[#0358f773]",
        )}
      >
        {parsing ? (
          <>
            <LoaderCircle className="size-3.5 animate-spin" aria-hidden="true" />
            Parsing PDF…
          </>
        ) : (
          <>
            <FileUp className="size-3.5" aria-hidden="true" />
            <span className="font-medium text-qv-ink">Drop or click to upload resume</span>
            <span>.pdf · .md · .txt</span>
          </>
        )}
        <HiddenFileInput ref={input} accept={RESUME_ACCEPT} onFile={(file) => void take(file)} />
      </div>
      {error && <p className="text-xs text-qv-error">{error}</p>}
      {trimmed !== "" && trimmed !== (saved ?? "") && (
        <Button
          variant="outline"
          size="sm"
          className="self-start"
          onClick={() => {
            saveResume(trimmed);
            setSaved(getSavedResume());
          }}
        >
          Save for future interviews
        </Button>
      )}
    </div>
  );
}
