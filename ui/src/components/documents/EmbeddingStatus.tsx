import { LoaderCircle } from "lucide-react";

export const EMBEDDING_STATUS_TITLE = "Embedding document…";
export const EMBEDDING_STATUS_DESCRIPTION =
  "First run downloads the on-device MiniLM model (~80MB). This can take a minute; later imports are much faster.";

export interface EmbeddingStatusProps {
  active: boolean;
  title?: string;
  description?: string;
}

/** A polite notice with a spinner while a document is embedded (or other long document work runs). */
export function EmbeddingStatus({ active, title = EMBEDDING_STATUS_TITLE, description = EMBEDDING_STATUS_DESCRIPTION }: EmbeddingStatusProps) {
  if (!active) return null;
  return (
    <div role="status" aria-live="polite" className="flex items-start gap-3 rounded-xl bg-qv-fog px-3 py-2" data-slot="embedding-status">
      <LoaderCircle className="mt-0.5 size-4 shrink-0 animate-spin text-qv-blue" aria-hidden="true" />
      <div className="flex flex-col gap-0.5">
        <span className="text-sm font-medium">{title}</span>
        <span className="text-xs text-muted-foreground">{description}</span>
      </div>
    </div>
  );
}
