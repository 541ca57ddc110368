/** Which preparation notes the last answer drew on. */
import { memo, useEffect, useState } from "react";
import { RAG_SOURCES_EVENT } from "@/features/interview/answerSources";
import { cn } from "@/lib/utils";

interface RagHit {
  title: string;
  text: string;
}

function readHits(detail: unknown): RagHit[] {
  if (!Array.isArray(detail)) return [];
  return detail.map((hit) => {
    const h = (hit ?? {}) as Record<string, unknown>;
    const title = [h.document_title, h.documentTitle, h.title].find((v) => typeof v === "string") as string | undefined;
    const text = [h.text, h.chunk_text, h.content].find((v) => typeof v === "string") as string | undefined;
    return { title: title ?? "", text: text ?? "" };
  });
}

export const RagSourceIndicator = memo(function RagSourceIndicator({ variant = "inline" }: { variant?: "inline" | "footer" }) {
  const [hits, setHits] = useState<RagHit[]>([]);
  useEffect(() => {
    const on = (event: Event) => setHits(readHits((event as CustomEvent<unknown>).detail));
    window.addEventListener(RAG_SOURCES_EVENT, on);
    return () => window.removeEventListener(RAG_SOURCES_EVENT, on);
  }, []);
  if (hits.length === 0) return null;
  const titles = [...new Set(hits.map((h) => h.title).filter((t) => t !== ""))].join(", ");
  const tooltip = hits.map((h) => `${h.title}: ${h.text}`).join("\n\n");
  return (
    <span title={tooltip} className={cn("inline-flex items-center gap-1 truncate rounded-full border border-border px-2 py-0.5 text-[11px]", variant === "footer" && "max-w-[140px]")}>
      <strong>Prep sources</strong> {titles}
    </span>
  );
});

// ---- permission flow ----
