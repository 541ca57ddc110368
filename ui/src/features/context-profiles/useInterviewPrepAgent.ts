/**
 * The prep agent controller of the interview prep page: its state (restored
 * from the settings store), the step movement and the operations that call
 * the AI service. A call keeps running when the page closes; coming back
 * shows it still running or its outcome.
 */
import { useCallback, useEffect, useMemo, useReducer, useRef } from "react";
import { DEFAULT_INTERVIEW_TYPE, type InterviewType } from "@/lib/prep/interviewTypes";
import { emptyResearch, type PrepAgentStep } from "@/lib/prep/records";
import {
  checkMaterialSize,
  completeHrPrepImport,
  MIN_JOB_DESCRIPTION_CHARS,
  researchHrPrep,
  runPrepRefine,
} from "@/lib/prep/service";
import { clearPrepAgentState, getPrepAgentState, savePrepAgentState } from "@/lib/prep/storage";
import { getSavedResume } from "@/lib/settings/preferences";
import { toErrorMessage } from "@/lib/utils";
import { attachAgentPage, runningAgentJob, startAgentJob, takeMissedAgentError } from "./agentJob";
import {
  canGoBack as canGoBackFrom,
  canGoForward as canGoForwardFrom,
  fromPersisted,
  initialAgentState,
  materialOf,
  MESSAGES,
  previewMarkdownOf,
  reduceAgent,
  toPersisted,
  WELCOME,
  type AgentState,
} from "./agentMachine";

/** Delay of the state write while the user types material; other steps write at once. */
export const MATERIALS_SAVE_DELAY_MS = 300;

function startState(): AgentState {
  const savedResume = getSavedResume() ?? "";
  let state: AgentState;
  try {
    const restored = getPrepAgentState();
    state = restored
      ? fromPersisted({
          ...restored,
          messages: restored.messages.length > 0 ? restored.messages : [WELCOME],
          resume: restored.resume !== "" ? restored.resume : savedResume,
        })
      : initialAgentState(savedResume);
  } catch (error) {
    console.error("Failed to restore prep agent state:", error);
    clearPrepAgentState();
    state = initialAgentState(savedResume);
  }
  const job = runningAgentJob();
  if (job) {
    const step: PrepAgentStep = job === "research" ? "research" : state.step;
    return { ...state, step, maxStep: step, loading: true };
  }
  // A research step without a running call was cut short (the window reloaded).
  if (state.step === "research") return { ...state, step: "materials", maxStep: "materials" };
  return state;
}

export function useInterviewPrepAgent() {
  const [state, dispatch] = useReducer(reduceAgent, undefined, startState);
  const latest = useRef(state);
  latest.current = state;

  useEffect(() => {
    const detach = attachAgentPage(dispatch);
    const missed = takeMissedAgentError();
    if (missed) dispatch({ type: "refuse", error: missed });
    return detach;
  }, []);

  // Kept between visits: written shortly after each change, and at once when the page closes.
  useEffect(() => {
    const delay = state.step === "materials" ? MATERIALS_SAVE_DELAY_MS : 0;
    const timer = setTimeout(() => savePrepAgentState(toPersisted(latest.current)), delay);
    return () => clearTimeout(timer);
  }, [
    state.step,
    state.interviewType,
    state.messages,
    state.jobDescription,
    state.resume,
    state.extraNotes,
    state.research,
    state.prepMarkdown,
  ]);
  useEffect(() => () => savePrepAgentState(toPersisted(latest.current)), []);

  const previewMarkdown = useMemo(
    () => previewMarkdownOf(state),
    [state.prepMarkdown, state.research, state.jobDescription, state.resume, state.extraNotes],
  );

  const confirmType = useCallback((interviewType: InterviewType) => dispatch({ type: "confirmType", interviewType }), []);
  const goToMaterials = useCallback(
    (defaultType: InterviewType = DEFAULT_INTERVIEW_TYPE) => dispatch({ type: "goToMaterials", defaultType }),
    [],
  );
  const setStep = useCallback((step: PrepAgentStep) => dispatch({ type: "setStep", step }), []);
  const goBack = useCallback(() => dispatch({ type: "goBack" }), []);
  const goForward = useCallback(() => dispatch({ type: "goForward" }), []);
  const setJobDescription = useCallback((value: string) => dispatch({ type: "edit", field: "jobDescription", value }), []);
  const setResume = useCallback((value: string) => dispatch({ type: "edit", field: "resume", value }), []);
  const setExtraNotes = useCallback((value: string) => dispatch({ type: "edit", field: "extraNotes", value }), []);
  const setInput = useCallback((value: string) => dispatch({ type: "edit", field: "input", value }), []);
  const skipResearch = useCallback(() => dispatch({ type: "skipResearch" }), []);

  const runResearch = useCallback(() => {
    const s = latest.current;
    if (s.jobDescription.trim().length < MIN_JOB_DESCRIPTION_CHARS) {
      dispatch({ type: "refuse", error: MESSAGES.jobDescriptionTooShort });
      return;
    }
    if (runningAgentJob()) return;
    const material = materialOf(s);
    try {
      checkMaterialSize(material);
    } catch (error) {
      dispatch({ type: "refuse", error: toErrorMessage(error, "Research failed") });
      return;
    }
    dispatch({ type: "researchStarted" });
    const interviewType = s.interviewType ?? DEFAULT_INTERVIEW_TYPE;
    startAgentJob("research", async () => {
      try {
        return { type: "researchSucceeded", research: await researchHrPrep({ ...material, interviewType }) };
      } catch (error) {
        return { type: "researchFailed", error: toErrorMessage(error, "Research failed") };
      }
    });
  }, []);

  const sendRefine = useCallback(() => {
    const s = latest.current;
    const instruction = s.input.trim();
    const document = previewMarkdownOf(s);
    if (instruction === "" || s.loading || document === "" || runningAgentJob()) return;
    dispatch({ type: "refineStarted", instruction });
    startAgentJob("refine", async () => {
      try {
        const refined = await runPrepRefine(document, instruction);
        return {
          type: "refineSucceeded",
          prepMarkdown: refined.prep_markdown,
          assistantMessage: refined.assistant_message,
        };
      } catch (error) {
        return { type: "refineFailed", error: toErrorMessage(error, "Refine failed") };
      }
    });
  }, []);

  const saveProfile = useCallback(() => {
    const s = latest.current;
    if (s.loading || runningAgentJob()) return;
    const document = previewMarkdownOf(s);
    // The path that skipped research saves its document as a result that holds only that document.
    const research = { ...(s.research ?? emptyResearch()), prep_markdown: document };
    dispatch({ type: "saveStarted" });
    startAgentJob("save", async () => {
      try {
        const profile = await completeHrPrepImport(materialOf(s), research);
        return { type: "saveSucceeded", linkedToWiki: profile.wiki_document_id !== null };
      } catch (error) {
        return { type: "saveFailed", error: toErrorMessage(error, "Save failed") };
      }
    });
  }, []);

  return {
    step: state.step,
    setStep,
    messages: state.messages,
    input: state.input,
    setInput,
    interviewType: state.interviewType,
    jobDescription: state.jobDescription,
    setJobDescription,
    resume: state.resume,
    setResume,
    extraNotes: state.extraNotes,
    setExtraNotes,
    research: state.research,
    loading: state.loading,
    error: state.error,
    previewMarkdown,
    confirmType,
    goToMaterials,
    runResearch,
    skipResearch,
    sendRefine,
    saveProfile,
    goBack,
    goForward,
    canGoBack: canGoBackFrom(state),
    canGoForward: canGoForwardFrom(state),
  };
}

export type InterviewPrepAgent = ReturnType<typeof useInterviewPrepAgent>;
