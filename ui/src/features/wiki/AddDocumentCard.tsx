import { useId, useState } from "react";
import { LoaderCircle } from "lucide-react";
import { EmbeddingStatus } from "@/components/documents/EmbeddingStatus";
import { readFileText } from "@/components/documents/readFileText";
import { Button } from "@/components/ui/button";
import { Card, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { Input, Switch, Textarea } from "@/components/ui/primitives";
import { Selection } from "@/components/ui/selection";
import { errorText } from "@/lib/core";
import type { InterviewSettings } from "@/lib/database/interview-settings";
import { EMBEDDING_MODEL_OPTIONS, isLocalEmbeddingModel, LOCAL_EMBEDDING_MODEL } from "@/lib/embeddings/engines";
import { ErrorLine } from "@/components/ui/error-line";

export const ADD_DOCUMENT_ACCEPT = ".txt,.md,.markdown,.json,.csv";

export interface AddDocumentCardProps {
  settings: InterviewSettings | null;
  onSaveSettings: (patch: Partial<InterviewSettings>) => void;
  isIngesting: boolean;
  importProgress: string | null;
  error: string | null;
  onIngest: (title: string, content: string) => Promise<unknown>;
}

/** A file's name without its last extension. */
function baseName(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

/** Pasted or uploaded text added to the wiki by hand, with the engine choice and the retrieval switch. */
export function AddDocumentCard({ settings, onSaveSettings, isIngesting, importProgress, error, onIngest }: AddDocumentCardProps) {
  const [title, setTitle] = useState("");
  const [content, setContent] = useState("");
  const [fileError, setFileError] = useState<string | null>(null);
  const ragId = useId();
  const local = isLocalEmbeddingModel(settings?.embeddingModel ?? LOCAL_EMBEDDING_MODEL);

  const takeFile = async (file: File | undefined) => {
    if (!file) return;
    setFileError(null);
    try {
      const text = await readFileText(file);
      if (text.trim() === "") {
        setFileError(`${file.name} is empty.`);
        return;
      }
      setContent(text);
      setTitle(baseName(file.name));
    } catch (failure) {
      setFileError(errorText(failure) || "Could not read this file.");
    }
  };

  const ingest = async () => {
    try {
      await onIngest(title, content);
      setTitle("");
      setContent("");
    } catch {
      // The hook shows the failure; the fields keep their text.
    }
  };

  return (
    <Card data-slot="wiki-add-document">
      <CardHeader>
        <CardTitle>Add Document</CardTitle>
        <CardDescription>
          Paste text or upload a `.txt`/`.md` file. Default: on-device <code>all-MiniLM-L6-v2</code> (no API key).
        </CardDescription>
      </CardHeader>
      {settings && (
        <div className="flex flex-col gap-1">
          <span className="text-sm font-medium">Embedding model</span>
          <Selection
            selected={settings.embeddingModel}
            options={EMBEDDING_MODEL_OPTIONS}
            placeholder="Choose embedding model"
            onChange={(value) => onSaveSettings({ embeddingModel: value })}
          />
          <span className="text-xs text-muted-foreground">
            Switching models requires re-importing prep docs (384 vs 1536 dimensions).
          </span>
        </div>
      )}
      <Input aria-label="Document title" placeholder="Document title" value={title} disabled={isIngesting} onChange={(e) => setTitle(e.target.value)} />
      <Textarea
        aria-label="Document content"
        placeholder="Paste wiki content here"
        rows={12}
        value={content}
        disabled={isIngesting}
        onChange={(e) => setContent(e.target.value)}
      />
      <div className="flex flex-col gap-1">
        <input
          type="file"
          aria-label="Upload document"
          accept={ADD_DOCUMENT_ACCEPT}
          disabled={isIngesting}
          className="text-sm"
          onChange={(event) => {
            const file = event.target.files?.[0];
            event.target.value = "";
            void takeFile(file);
          }}
        />
        <ErrorLine message={fileError} className="text-xs" />
      </div>
      <EmbeddingStatus
        active={isIngesting && !importProgress}
        {...(local
          ? { title: "Embedding document (local MiniLM)…" }
          : {
              title: "Embedding document (OpenAI)…",
              description: "Sending chunks to OpenAI embeddings. Large documents may take a little while.",
            })}
      />
      <Button className="self-start" disabled={isIngesting || title.trim() === "" || content.trim() === ""} onClick={() => void ingest()}>
        {isIngesting ? (
          <>
            <LoaderCircle className="animate-spin" aria-hidden="true" /> Embedding…
          </>
        ) : (
          "Ingest Document"
        )}
      </Button>
      {settings && (
        <div className="flex items-center justify-between gap-4">
          <label htmlFor={ragId} className="flex flex-col">
            <span className="text-sm font-medium">RAG during interviews</span>
            <span className="text-xs text-muted-foreground">Inject top wiki snippets into each answer.</span>
          </label>
          <Switch id={ragId} checked={settings.ragEnabled} onCheckedChange={(on) => onSaveSettings({ ragEnabled: on })} />
        </div>
      )}
      <ErrorLine message={error} slot="wiki-error" />
    </Card>
  );
}
