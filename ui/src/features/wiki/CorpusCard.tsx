import { memo } from "react";
import { Trash2 } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Card, CardTitle } from "@/components/ui/card";
import { Empty } from "@/components/ui/empty";
import type { WikiDocument } from "@/lib/database/wiki-documents";
import { isWikiIndexSource } from "@/lib/wiki/indexDocument";

export interface CorpusCardProps {
  documents: readonly WikiDocument[];
  chunkCount: number;
  isLoading: boolean;
  onDelete: (id: number) => void;
}

/** A database time ("YYYY-MM-DD HH:MM:SS", UTC) shown as it is stored, as a local date and time. */
function formatStoredTime(text: string): string {
  const date = new Date(text.replace(" ", "T"));
  return Number.isNaN(date.getTime()) ? text : date.toLocaleString();
}

/** What the wiki holds: counts, whether the index document is there, and each document with delete. */
export const CorpusCard = memo(function CorpusCard({ documents, chunkCount, isLoading, onDelete }: CorpusCardProps) {
  const hasIndex = documents.some((d) => isWikiIndexSource(d.source_name !== "" ? d.source_name : d.title));
  return (
    <div className="flex flex-col gap-3" data-slot="wiki-corpus">
      <Card>
        <CardTitle>Corpus status</CardTitle>
        <p className="text-sm text-muted-foreground">
          {documents.length} documents · {chunkCount} embedded chunks ·{" "}
          {hasIndex ? <span className="text-green-600">_index.md loaded</span> : <span className="text-amber-600">_index.md not found</span>}
        </p>
      </Card>
      {isLoading ? (
        <p className="text-sm text-muted-foreground">Loading wiki...</p>
      ) : documents.length === 0 ? (
        <Empty title="No wiki documents yet" description="Select wiki files to import or add your notes, project writeups, and prep docs here." />
      ) : (
        documents.map((doc) => (
          <Card key={doc.id} className="flex-row items-start justify-between gap-3" data-wiki-document={doc.source_name}>
            <div className="flex min-w-0 flex-col gap-0.5">
              <span className="font-medium">{doc.title}</span>
              {doc.source_name !== "" && <span className="truncate font-mono text-xs text-muted-foreground">{doc.source_name}</span>}
              <span className="text-xs text-muted-foreground">
                {doc.content.length} chars · updated {formatStoredTime(doc.updated_at)}
              </span>
            </div>
            <Button variant="ghost" size="icon" aria-label={`Delete ${doc.title}`} onClick={() => onDelete(doc.id)}>
              <Trash2 />
            </Button>
          </Card>
        ))
      )}
    </div>
  );
});
