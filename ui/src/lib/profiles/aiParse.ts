/**
 * Reading a preparation document with the AI service's help: the model
 * returns a structured summary, merged over the heading-based reading. Any
 * failure falls back to the heading-based reading.
 */
import { collectTextFromStream, fetchAIResponse } from "@/features/interview/aiResponse";
import { parsePrepMarkdown, type ParsedPrepDocument } from "@/lib/profiles/parse";

/** Characters of the document sent to the model at most. */
export const PREP_PARSE_INPUT_LIMIT = 55_000;
export const DEFAULT_PREP_FILE_NAME = "prep.md";
export const PREP_PARSE_TRUNCATION_NOTE =
  "[Document truncated for parsing — full text is still stored for the interview.]";

export interface PrepParseFields {
  profile_name: string;
  company: string;
  role: string;
  interviewer: string;
  job_description: string;
  resume: string;
  interview_brief: string;
}

const FIELD_DESCRIPTIONS: ReadonlyArray<readonly [keyof PrepParseFields, string]> = [
  ["profile_name", "Short label, e.g. Lumenfold — AI Engineer (May 2026)"],
  ["company", "Company name or empty string"],
  ["role", "Job title or empty string"],
  ["interviewer", "Interviewer name/role if mentioned, else empty string"],
  [
    "job_description",
    "Role + company context summary (what they do, stage, stack, why the role exists). Max 2500 chars.",
  ],
  [
    "resume",
    "Candidate background: experience, projects, talking points, fit — synthesized from sections like 'Your Fit', experience bullets, STAR stories. Max 4000 chars.",
  ],
  ["interview_brief", "2-3 sentences: interview format, stage, and what to emphasize. Max 500 chars."],
];

export const PREP_PARSE_SYSTEM_PROMPT = [
  "You analyze interview prep markdown documents. The structure varies wildly (AI-generated notes, Q&A scripts, STAR stories, system design post-mortems, company intel, YAML frontmatter, etc.).",
  "",
  "Extract structured fields for a live interview copilot. Respond with ONLY valid JSON (no markdown fences, no commentary) in this exact shape:",
  "",
  "{",
  ...FIELD_DESCRIPTIONS.map(
    ([key, description], i) => `  "${key}": "${description}"${i < FIELD_DESCRIPTIONS.length - 1 ? "," : ""}`,
  ),
  "}",
  "",
  "Rules:",
  "- profile_name must be concise and include company + role when possible.",
  "- Do NOT include full Q&A scripts in job_description or resume — summarize themes and key stories instead.",
  "- Preserve specific project names, metrics, and people mentioned in the source.",
  "- If frontmatter exists (YAML), use it for metadata.",
  "- If the doc is a post-mortem or retrospective, treat job_description as what was tested and resume as what the candidate should internalize next time.",
].join("\n");

/** The heading-based reading, marked as such. */
export function heuristicOnly(parsed: ParsedPrepDocument): ParsedPrepDocument {
  return { ...parsed, company: "", role: "", interviewer: "", interview_brief: "", parsedWith: "heuristic" };
}

/** Reads the model's JSON: the span from the first "{" to the last "}". */
export function parseLlmPrepJson(answer: string): PrepParseFields {
  const start = answer.indexOf("{");
  const end = answer.lastIndexOf("}");
  if (start < 0 || end <= start) throw new Error("Model did not return JSON");
  const parsed: unknown = JSON.parse(answer.slice(start, end + 1));
  const record = parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
  const field = (key: keyof PrepParseFields) => (typeof record[key] === "string" ? (record[key] as string).trim() : "");
  const profileName = field("profile_name");
  if (profileName === "") throw new Error("Model JSON missing profile_name");
  return {
    profile_name: profileName,
    company: field("company"),
    role: field("role"),
    interviewer: field("interviewer"),
    job_description: field("job_description"),
    resume: field("resume"),
    interview_brief: field("interview_brief"),
  };
}

export function mergeHeuristicWithLlm(heuristic: ParsedPrepDocument, llm: PrepParseFields): ParsedPrepDocument {
  const brief = [llm.interview_brief, llm.interviewer !== "" ? `Interviewer: ${llm.interviewer}` : ""]
    .filter((part) => part !== "")
    .join(" ");
  return {
    name: llm.profile_name,
    company: llm.company,
    role: llm.role,
    interviewer: llm.interviewer,
    job_description: llm.job_description !== "" ? llm.job_description : heuristic.job_description,
    resume: llm.resume !== "" ? llm.resume : heuristic.resume,
    prep_notes: heuristic.prep_notes,
    totalChars: heuristic.totalChars,
    recommendedStrategy: heuristic.recommendedStrategy,
    interview_brief: brief,
    parsedWith: "llm",
  };
}

/** The user message of the parse request. */
export function buildPrepParseUserMessage(content: string, fileName?: string): string {
  const trimmed = (content ?? "").trim();
  let input = trimmed.slice(0, PREP_PARSE_INPUT_LIMIT);
  if (trimmed.length > PREP_PARSE_INPUT_LIMIT) input += `\n\n${PREP_PARSE_TRUNCATION_NOTE}`;
  return `File name: ${fileName || DEFAULT_PREP_FILE_NAME}\n\n---\n\n${input}`;
}

/** Never fails: without the model (or when it fails) the heading-based reading is returned. */
export async function parsePrepDocument(
  content: string,
  fileName?: string,
  useLlm = true,
  signal?: AbortSignal,
): Promise<ParsedPrepDocument> {
  const heuristic = parsePrepMarkdown(content, fileName);
  if (!useLlm) return heuristicOnly(heuristic);
  try {
    const answer = await collectTextFromStream(
      fetchAIResponse({
        systemPrompt: PREP_PARSE_SYSTEM_PROMPT,
        userMessage: buildPrepParseUserMessage(content, fileName),
        history: [],
        imagesBase64: [],
        signal,
        rawSystemPrompt: true,
      }),
    );
    if (answer === "") return heuristicOnly(heuristic);
    return mergeHeuristicWithLlm(heuristic, parseLlmPrepJson(answer));
  } catch (error) {
    console.warn("LLM prep parse failed, using heuristic parser:", error);
    return heuristicOnly(heuristic);
  }
}
