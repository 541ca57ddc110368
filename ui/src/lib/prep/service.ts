/**
 * The prep agent's calls to the AI service (research, refine, job-posting
 * fetch) and the two operations built on them: a research run recorded in
 * the prep session, and the import of its document as the active profile.
 */
import { QuotaExceededError } from "@/features/interview/aiResponse";
import { errorText, invoke } from "@/lib/core";
import type { ContextProfile } from "@/lib/database/context-profiles";
import { importPrepMarkdownProfile } from "@/lib/profiles/import";
import { DEFAULT_INTERVIEW_TYPE } from "@/lib/prep/interviewTypes";
import { buildPrepMarkdownFromResearch, type PrepMaterial } from "@/lib/prep/markdown";
import type { PrepFetchJdResponse, PrepRefineResponse, PrepResearchResponse } from "@/lib/prep/records";
import { attachPrepResearch, createPrepSession, markPrepSessionImported, updatePrepSession } from "@/lib/prep/storage";

export const MIN_JOB_DESCRIPTION_CHARS = 20;
export const MIN_REFINE_DOCUMENT_CHARS = 20;
export const MIN_REFINE_INSTRUCTION_CHARS = 2;
/**
 * Longest job description, resume or notes the agent sends (characters). A
 * real posting or resume is a few thousand; beyond this the request and
 * every answer's prompt would only grow without helping.
 */
export const MAX_MATERIAL_CHARS = 100_000;

export interface ResearchInput extends PrepMaterial {
  interviewType?: string;
}

function serviceFailure(failure: unknown): Error {
  const message = errorText(failure);
  if (message.includes("quota_exceeded")) return new QuotaExceededError();
  return new Error(message);
}

/** The message shown instead of taking an uploaded file whose text is too long to use, or null. */
export function oversizedUploadMessage(fileName: string, length: number): string | null {
  if (length <= MAX_MATERIAL_CHARS) return null;
  return `${fileName} is too large (${length.toLocaleString("en-US")} characters); the limit is ${MAX_MATERIAL_CHARS.toLocaleString("en-US")}.`;
}

/** Refuses material too long to send, naming the field. */
export function checkMaterialSize(input: PrepMaterial): void {
  const fields: [string, string | undefined][] = [
    ["Job description", input.jobDescription],
    ["Resume", input.resume],
    ["Notes", input.notes],
  ];
  for (const [label, value] of fields) {
    const length = (value ?? "").trim().length;
    if (length > MAX_MATERIAL_CHARS) {
      throw new Error(
        `${label} is too long (${length.toLocaleString("en-US")} characters); keep it under ${MAX_MATERIAL_CHARS.toLocaleString("en-US")}.`,
      );
    }
  }
}

export async function runPrepResearch(input: ResearchInput): Promise<PrepResearchResponse> {
  const jobDescription = (input.jobDescription ?? "").trim();
  if (jobDescription.length < MIN_JOB_DESCRIPTION_CHARS) {
    throw new Error("Job description must be at least 20 characters");
  }
  checkMaterialSize(input);
  const request = {
    job_description: jobDescription,
    resume: (input.resume ?? "").trim(),
    extra_notes: (input.notes ?? "").trim(),
    interview_type: input.interviewType ?? DEFAULT_INTERVIEW_TYPE,
    company_hint: "",
    use_web_search: true,
    user_intent: "",
  };
  try {
    return await invoke<PrepResearchResponse>("prep_research_via_backend", { request });
  } catch (failure) {
    throw serviceFailure(failure);
  }
}

export async function runPrepRefine(document: string, instruction: string): Promise<PrepRefineResponse> {
  const prepMarkdown = (document ?? "").trim();
  const ask = (instruction ?? "").trim();
  if (prepMarkdown.length < MIN_REFINE_DOCUMENT_CHARS) throw new Error("Prep document is too short to refine");
  if (ask.length < MIN_REFINE_INSTRUCTION_CHARS) throw new Error("Tell the agent what to change");
  try {
    return await invoke<PrepRefineResponse>("prep_refine_via_backend", {
      request: { prep_markdown: prepMarkdown, instruction: ask },
    });
  } catch (failure) {
    throw serviceFailure(failure);
  }
}

/** Fails with the core's error text as it comes. */
export async function fetchJobDescriptionFromUrl(url: string): Promise<PrepFetchJdResponse> {
  const trimmed = (url ?? "").trim();
  if (trimmed === "") throw new Error("Enter a job posting URL");
  return invoke<PrepFetchJdResponse>("prep_fetch_jd_via_backend", { request: { url: trimmed } });
}

/** A research run recorded in a new prep session; on failure the session stays "researching". */
export async function researchHrPrep(input: ResearchInput): Promise<PrepResearchResponse> {
  const interviewType = input.interviewType ?? DEFAULT_INTERVIEW_TYPE;
  createPrepSession({
    interviewType,
    jobDescription: input.jobDescription,
    resume: input.resume,
    extraNotes: input.notes,
  });
  updatePrepSession({ status: "researching" });
  const research = await runPrepResearch({ ...input, interviewType });
  attachPrepResearch(research);
  return research;
}

/** The name of the document the import stores: the company's name, else "interview", then "-prep.md". */
export function prepFileName(research: Pick<PrepResearchResponse, "company">): string {
  const company = (research.company ?? "").trim();
  return `${company !== "" ? company : "interview"}-prep.md`;
}

/** Builds the prep document and imports it as the active interview prep profile. */
export async function completeHrPrepImport(
  material: PrepMaterial,
  research: PrepResearchResponse,
  useLlmParse = true,
): Promise<ContextProfile> {
  const content = buildPrepMarkdownFromResearch({ ...material, resume: material.resume ?? "" }, research);
  const profile = await importPrepMarkdownProfile({
    content,
    fileName: prepFileName(research),
    useLlmParse,
    contextStrategy: "rag",
  });
  markPrepSessionImported();
  return profile;
}
