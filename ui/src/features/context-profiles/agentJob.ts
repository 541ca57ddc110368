/**
 * The agent's one running service call (research, refine or save), kept
 * apart from the page: leaving the page does not stop it. When it ends, its
 * outcome goes to the page when one is open, otherwise into the stored
 * agent state, and any failure waits to be shown on the next visit.
 */
import { getPrepAgentState, savePrepAgentState } from "@/lib/prep/storage";
import { getSavedResume } from "@/lib/settings/preferences";
import { fromPersisted, initialAgentState, reduceAgent, toPersisted, type AgentEvent } from "./agentMachine";

export type AgentJobKind = "research" | "refine" | "save";

let running: AgentJobKind | null = null;
let deliver: ((event: AgentEvent) => void) | null = null;
let missedError: string | null = null;

/** The kind of call still running, or null. */
export function runningAgentJob(): AgentJobKind | null {
  return running;
}

/** Routes outcomes to the open page until the returned function detaches it. */
export function attachAgentPage(handler: (event: AgentEvent) => void): () => void {
  deliver = handler;
  return () => {
    if (deliver === handler) deliver = null;
  };
}

/** The failure of a call that ended while the page was closed, once. */
export function takeMissedAgentError(): string | null {
  const error = missedError;
  missedError = null;
  return error;
}

function applyToStoredState(event: AgentEvent): void {
  const stored = getPrepAgentState();
  const state = stored ? fromPersisted(stored) : initialAgentState(getSavedResume() ?? "");
  const next = reduceAgent({ ...state, loading: true }, event);
  savePrepAgentState(toPersisted(next));
  missedError = next.error;
}

/** Runs `work`, whose promise must settle with the event of its outcome (never reject). */
export function startAgentJob(kind: AgentJobKind, work: () => Promise<AgentEvent>): void {
  running = kind;
  missedError = null;
  void work().then((event) => {
    running = null;
    if (deliver) deliver(event);
    else applyToStoredState(event);
  });
}

/** Forgets everything; for tests. */
export function resetAgentJobsForTests(): void {
  running = null;
  deliver = null;
  missedError = null;
}
