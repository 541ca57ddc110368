/** How a profile reaches the answers, in words. */
import { resolveProfileDeliveryMode, type ProfilePromptSource } from "@/lib/profiles/prompt";

export function formatStrategyLabel(profile: ProfilePromptSource): string {
  const mode = resolveProfileDeliveryMode(profile);
  const linked = profile.wiki_document_id !== null && profile.wiki_document_id !== undefined;
  const linkedOrRag = linked || profile.context_strategy === "rag";
  if (linkedOrRag) return mode === "full" ? "Full context" : "Smart retrieval (low token, +embedding latency)";
  return mode === "full" ? "Full context (fastest — no retrieval delay)" : "Smart retrieval";
}
