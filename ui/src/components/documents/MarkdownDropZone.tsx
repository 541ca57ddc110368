import { useState, type CSSProperties } from "react";
import { FileUp } from "lucide-react";
import { ErrorLine } from "@/components/ui/error-line";
import { cn } from "@/lib/utils";
import { HiddenFileInput } from "./HiddenFileInput";
import { readFileText } from "./readFileText";
import { useDropArea } from "./useDropArea";

export interface MarkdownDropZoneProps {
  onFile: (file: File, text: string) => void;
  disabled?: boolean;
  title?: string;
  description?: string;
  compact?: boolean;
  style?: CSSProperties;
  className?: string;
}

export const MARKDOWN_ACCEPT = ".md,.markdown,.txt";

/** A drop area (also a button opening a file chooser) that hands over one Markdown or text file with its text. */
export function MarkdownDropZone({
  onFile,
  disabled = false,
  title = "Drop your interview prep markdown",
  description = ".md or .txt · auto-parsed into JD, resume, and prep notes",
  compact = false,
  style,
  className,
}: MarkdownDropZoneProps) {
  const [over, setOver] = useState(false);
  const [readError, setReadError] = useState<string | null>(null);

  const take = async (file: File | undefined) => {
    if (!file || disabled) return;
    setReadError(null);
    let text: string;
    try {
      text = await readFileText(file);
    } catch (error) {
      console.error("Failed to read dropped file:", error);
      setReadError(error instanceof Error ? error.message : "Could not read this file.");
      return;
    }
    onFile(file, text);
  };

  const { input, areaProps } = useDropArea(disabled, (file) => void take(file));

  return (
    <div className="flex flex-col gap-1">
      <div
        role="button"
        tabIndex={disabled ? -1 : 0}
        aria-disabled={disabled}
        aria-label={title}
        data-slot="markdown-drop-zone"
        {...areaProps}
        onDragOver={(event) => {
          areaProps.onDragOver(event);
          if (!disabled) setOver(true);
        }}
        onDragLeave={() => setOver(false)}
        onDrop={(event) => {
          setOver(false);
          areaProps.onDrop(event);
        }}
        style={style}
        className={cn(
          "flex flex-col items-center justify-center gap-1 rounded-2xl border border-dashed border-qv-pebble text-center transition-colors",
          compact ? "px-3 py-2" : "px-6 py-8",
          over && "border-qv-blue bg-[#0358f70f]",
          disabled ? "opacity-50" : "hover:border-[#0358f773]",
          className,
        )}
      >
        <FileUp className={cn("text-qv-slate", compact ? "size-4" : "size-6")} aria-hidden="true" />
        <span className={cn("font-medium text-qv-ink", compact ? "text-xs" : "text-sm")}>{title}</span>
        <span className={cn("text-muted-foreground", compact ? "text-[11px]" : "text-xs")}>{description}</span>
        <HiddenFileInput ref={input} accept={MARKDOWN_ACCEPT} onFile={(file) => void take(file)} />
      </div>
      <ErrorLine message={readError} className="text-xs" />
    </div>
  );
}
