import type { PrepAgentStep } from "@/lib/prep/records";

/** The step chips of the page, in the agent's step order. */
export const STEPS: readonly { step: PrepAgentStep; label: string }[] = [
  { step: "intent", label: "Intent" },
  { step: "materials", label: "Materials" },
  { step: "research", label: "Research" },
  { step: "review", label: "Prep ready" },
  { step: "refine", label: "Refine" },
  { step: "done", label: "Saved" },
];

export type PrepPath = "agent" | "own";
