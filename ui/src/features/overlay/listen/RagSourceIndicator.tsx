/** Which preparation notes the last answer drew on. */
import { memo, useEffect, useState } from "react";
import type { WikiSearchHit } from "@/lib/wiki/fusion";
import { subscribeRagSources } from "@/lib/wiki/ragSources";
import { cn } from "@/lib/utils";

export const RagSourceIndicator = memo(function RagSourceIndicator({ variant = "inline" }: { variant?: "inline" | "footer" }) {
  const [hits, setHits] = useState<WikiSearchHit[]>([]);
  useEffect(() => {
    return subscribeRagSources(setHits);
  }, []);
  if (hits.length === 0) return null;
  const titles = [...new Set(hits.map((h) => h.documentTitle).filter((t) => t !== ""))].join(", ");
  const tooltip = hits.map((h) => `${h.documentTitle}: ${h.text}`).join("\n\n");
  return (
    <span title={tooltip} className={cn("inline-flex items-center gap-1 truncate rounded-full border border-border px-2 py-0.5 text-[11px]", variant === "footer" && "max-w-[140px]")}>
      <strong>Prep sources</strong> {titles}
    </span>
  );
});

// ---- permission flow ----
