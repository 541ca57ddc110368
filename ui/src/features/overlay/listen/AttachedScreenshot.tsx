/** The screenshot waiting to go with the next question. */
import { memo } from "react";
import { X } from "lucide-react";

export const AttachedScreenshot = memo(function AttachedScreenshot({
  image,
  label,
  onRemove,
}: {
  image: string;
  label: string;
  onRemove: () => void;
}) {
  return (
    <div className="flex items-center gap-2 rounded-lg border border-border p-1.5 text-xs">
      <img src={`data:image/png;base64,${image}`} alt="" className="h-10 w-16 rounded object-cover" />
      <div className="min-w-0 flex-1">
        <p className="font-medium">Screenshot attached</p>
        <p className="truncate text-muted-foreground">{label || "Sent when the interviewer finishes their next question"}</p>
      </div>
      <button type="button" aria-label="Remove screenshot" onClick={onRemove}>
        <X className="size-3.5" />
      </button>
    </div>
  );
});
