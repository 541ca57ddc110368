/**
 * How a context profile reaches the answers: whole in the system prompt
 * ("full") or summarised there with its document searched chunk by chunk
 * ("rag"), and the profile block of the system prompt itself.
 */
import { profileContentCharCount } from "@/lib/database/context-profiles";

/** Documents up to this many characters go whole into the prompt. */
export const FULL_CONTEXT_CHAR_LIMIT = 40_000;

export type ProfileDeliveryMode = "full" | "rag";

/** What the prompt needs of a profile. */
export interface ProfilePromptSource {
  name?: string;
  job_description: string;
  prep_notes: string;
  resume: string;
  wiki_document_id?: number | null;
  context_strategy?: string;
}

/** "full" and "rag" are taken as asked; anything else decides by size. */
export function resolveContextStrategy(requested: string | null | undefined, charCount: number): ProfileDeliveryMode {
  if (requested === "full") return "full";
  if (requested === "rag") return "rag";
  return charCount <= FULL_CONTEXT_CHAR_LIMIT ? "full" : "rag";
}

export function resolveProfileDeliveryMode(profile: ProfilePromptSource): ProfileDeliveryMode {
  if (profile.context_strategy === "rag") return "rag";
  if (profile.context_strategy === "full") return "full";
  if (profile.wiki_document_id !== null && profile.wiki_document_id !== undefined) return "rag";
  return resolveContextStrategy("auto", profileContentCharCount(profile));
}

export const INTERVIEW_DELIVERY_INSTRUCTIONS = [
  "You are the candidate's live interview copilot. The user glances at your text on a small overlay while speaking aloud — write for the ear and the eye.",
  "",
  "Prep document rules:",
  "- The prep material below is REFERENCE: facts, projects, stories, company intel, and example angles — not a script to read aloud.",
  "- NEVER copy blockquoted or scripted answers verbatim. Rephrase in fresh, conversational words every time.",
  "- Use real details from the prep (company names, projects, metrics, stack) but say them naturally.",
  "- If the question matches prep content: prioritize those facts and stories.",
  '- If the question is outside the prep: answer from the candidate\'s background in the prep plus solid engineering judgment. It is OK to say "I haven\'t worked on that exact thing" and explain how you\'d approach it — do not invent employers, titles, or metrics.',
  "- Do not hallucinate experience not supported by the prep document.",
  "",
  "Delivery style:",
  '- First person only ("I built…", "At Northwind Labs, I…").',
  "- Opening sentence = direct answer; support with short bullets (see overlay layout rules).",
  "- Behavioral: situation → action → result as bullets, not labeled STAR sections.",
  "- Default length: ~30–45 seconds spoken unless they ask for more depth.",
  "- Plain text and bullets only — no bold or emphasis markup.",
  "- Never mention AI, prep notes, retrieval, or that you read a document.",
].join("\n");

const RAG_PREAMBLE =
  "A large prep document is linked to this profile. Retrieved excerpts appear below when relevant. Combine them with the summaries here — still speak naturally, never read scripts verbatim.";

/** The profile's block of an interview answer's system prompt. */
export function buildContextProfilePrompt(profile: ProfilePromptSource, mode: ProfileDeliveryMode = "full"): string {
  const parts = [INTERVIEW_DELIVERY_INSTRUCTIONS, `Active interview: ${profile.name ?? ""}`];
  const section = (heading: string, text: string | undefined) => {
    const trimmed = (text ?? "").trim();
    if (trimmed !== "") parts.push(`${heading}\n${trimmed}`);
  };
  if (mode === "rag") {
    parts.push(RAG_PREAMBLE);
    section("Role & company context:", profile.job_description);
    section("Candidate background (summary):", profile.resume);
    section("Notes:", profile.prep_notes);
  } else {
    section("Role & company context:", profile.job_description);
    section("Candidate background:", profile.resume);
    section("Full prep document:", profile.prep_notes);
  }
  return parts.join("\n\n");
}
