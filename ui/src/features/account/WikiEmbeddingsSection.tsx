import { ShieldCheck } from "lucide-react";
import { PageHeader } from "@/app/layout/PageLayout";
import { Selection } from "@/components/ui/selection";
import { Skeleton } from "@/components/ui/skeleton";
import { useInterviewSettings } from "@/lib/database/useInterviewSettings";
import { EMBEDDING_MODEL_OPTIONS, isLocalEmbeddingModel } from "@/lib/embeddings/engines";

/** The choice of embedding engine for the wiki, with what each one means for privacy. */
export function WikiEmbeddingsSection() {
  const { settings, isLoading, saveSettings } = useInterviewSettings();
  if (isLoading && !settings) {
    return (
      <div className="flex flex-col gap-2" aria-label="Loading wiki embeddings settings">
        {[0, 1, 2, 3].map((i) => (
          <Skeleton key={i} className="h-4 w-full" />
        ))}
      </div>
    );
  }
  const shown = settings?.embeddingModel ?? EMBEDDING_MODEL_OPTIONS[0]!.value;
  return (
    <div className="flex flex-col gap-3" data-slot="wiki-embeddings">
      <PageHeader
        title="Wiki embeddings"
        description="Embeddings power interview wiki search (RAG). Local is recommended — your notes never leave your machine."
      />
      <div className="qv-callout qv-callout--info flex items-start gap-2 text-sm" role="note">
        <ShieldCheck className="mt-0.5 size-4 shrink-0" aria-hidden="true" />
        <p>
          <strong>Privacy-first:</strong> Local MiniLM runs entirely on your device. Quorvel Cloud embeddings run on the
          managed API of the AI service, so no OpenAI key is needed.
        </p>
      </div>
      <Selection
        selected={shown}
        options={EMBEDDING_MODEL_OPTIONS}
        placeholder="Choose embedding engine"
        onChange={(value) => {
          saveSettings({ embeddingModel: value }).catch((failure: unknown) => console.error("Failed to save embedding engine:", failure));
        }}
      />
      <p className="text-xs text-muted-foreground">
        {isLocalEmbeddingModel(shown)
          ? "Wiki chunks are embedded locally. Re-index documents after switching models."
          : "Wiki chunks are sent to Quorvel Cloud for embedding. Content is not used to train models."}
      </p>
    </div>
  );
}
