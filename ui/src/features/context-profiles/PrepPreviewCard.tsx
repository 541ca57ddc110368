import { LoaderCircle } from "lucide-react";
import { EmbeddingStatus } from "@/components/documents/EmbeddingStatus";
import { Button } from "@/components/ui/button";
import { Card, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import type { ContextStrategy } from "@/lib/database/context-profiles";
import type { ParsedPrepDocument } from "@/lib/profiles/parse";
import { ErrorLine } from "@/components/ui/error-line";

export interface PrepPreview {
  fileName: string;
  text: string;
  strategy: ContextStrategy;
  parsed: ParsedPrepDocument;
}

export interface PrepPreviewCardProps {
  preview: PrepPreview;
  importing: boolean;
  error: string | null;
  onStrategyChange: (strategy: ContextStrategy) => void;
  onLoad: () => void;
  onCancel: () => void;
}

const HEADING = /^#{1,3}\s+\S/m;

/** What a dropped prep document was read as, and how it will reach the answers. */
export function PrepPreviewCard({ preview, importing, error, onStrategyChange, onLoad, onCancel }: PrepPreviewCardProps) {
  const { parsed } = preview;
  const chars = parsed.totalChars.toLocaleString();
  const aboutRole = [parsed.company, parsed.role, parsed.interviewer].filter((t) => t !== "").join(" · ");
  return (
    <Card data-slot="prep-preview">
      <CardHeader>
        <CardTitle>Import preview</CardTitle>
        <CardDescription>
          {chars} chars from {preview.fileName}
        </CardDescription>
      </CardHeader>
      <div className="flex flex-col gap-1 text-sm">
        <p>
          <span className="font-medium">Parser:</span>{" "}
          {parsed.parsedWith === "llm"
            ? "AI (any markdown shape)"
            : "Basic headings — turn on the AI parse for better structure from any document shape."}
        </p>
        <p>
          <span className="font-medium">Delivery:</span>{" "}
          {parsed.recommendedStrategy === "full"
            ? "Full document in prompt — fastest during the interview"
            : "Smart retrieval — full doc embedded once, top chunks per question"}
        </p>
        {!HEADING.test(preview.text) && (
          <p className="text-xs text-muted-foreground" data-slot="no-headings">
            No Markdown headings found: the whole document is kept as prep notes.
          </p>
        )}
        {parsed.company !== "" && <p>{aboutRole}</p>}
        {parsed.interview_brief !== "" && <p className="italic">{parsed.interview_brief}</p>}
        <p className="text-xs text-muted-foreground">{chars} chars total · full doc stored for live answers</p>
      </div>
      <label className="flex flex-col gap-1 text-sm">
        <span className="font-medium">Delivery mode</span>
        <select
          className="h-9 rounded-md border border-input bg-transparent px-2 text-sm"
          value={preview.strategy}
          disabled={importing}
          onChange={(event) => onStrategyChange(event.target.value as ContextStrategy)}
        >
          <option value="auto">Auto ({parsed.recommendedStrategy})</option>
          <option value="full">Always full context (fastest)</option>
          <option value="rag">Always smart retrieval (large docs)</option>
        </select>
      </label>
      <EmbeddingStatus
        active={importing}
        title="Loading interview prep…"
        description="Parsing your markdown and embedding chunks for RAG when needed. First run may download the MiniLM model (~80MB)."
      />
      <div className="flex gap-2">
        <Button disabled={importing} onClick={onLoad}>
          {importing ? (
            <>
              <LoaderCircle className="animate-spin" aria-hidden="true" /> Preparing…
            </>
          ) : (
            "Load for interview"
          )}
        </Button>
        <Button variant="outline" disabled={importing} onClick={onCancel}>
          Cancel
        </Button>
      </div>
      <ErrorLine message={error} />
    </Card>
  );
}
