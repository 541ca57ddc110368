/** The prep document the agent builds from the user's material and the research result. */
import type { PrepInterviewQuestion, PrepResearchResponse } from "@/lib/prep/records";

/** Notes are added to a service-written document unless it already holds their first this-many characters. */
export const NOTES_PROBE_CHARS = 80;

function trimmed(value: string | undefined | null): string {
  return (value ?? "").trim();
}

export function formatInterviewQuestionsSection(questions: readonly PrepInterviewQuestion[]): string[] {
  const lines = ["", "## Likely HR Interview Questions & Suggested Answers", ""];
  questions.forEach((q, i) => {
    lines.push(`### Q${i + 1}: ${trimmed(q.question)}`, "", `**Suggested answer:** ${trimmed(q.suggested_answer)}`);
    const technique = trimmed(q.technique);
    if (technique !== "") lines.push("", `**Technique:** ${technique}`);
    lines.push("");
  });
  return lines;
}

export interface PrepMaterial {
  jobDescription: string;
  resume?: string;
  notes?: string;
}

/** The prep document: the service's own document when it wrote one, else one built from its findings. */
export function buildPrepMarkdownFromResearch(material: PrepMaterial, research: PrepResearchResponse): string {
  const notes = trimmed(material.notes);
  const written = trimmed(research.prep_markdown);
  if (written !== "") {
    if (notes !== "" && !written.includes(notes.slice(0, NOTES_PROBE_CHARS))) {
      return `${written}\n\n## Additional notes\n\n${notes}`;
    }
    return written;
  }

  const company = trimmed(research.company);
  const role = trimmed(research.role);
  const lines = [company !== "" && role !== "" ? `# ${research.company} — ${research.role}` : "# Interview prep"];
  lines.push("", "## Job description", "", trimmed(material.jobDescription));
  const resume = trimmed(material.resume);
  if (resume !== "") lines.push("", "## Resume", "", resume);
  if (notes !== "") lines.push("", "## Additional notes", "", notes);
  const overview = trimmed(research.company_overview);
  if (overview !== "") lines.push("", "## Company overview", "", overview);
  const signals = research.culture_signals ?? [];
  if (signals.length > 0) lines.push("", "## Culture signals", "", ...signals.map((signal) => `- ${signal}`));
  const questions = research.interview_questions;
  const behavioral = research.behavioral_questions ?? [];
  if (questions && questions.length > 0) {
    lines.push(...formatInterviewQuestionsSection(questions));
  } else if (behavioral.length > 0) {
    lines.push("", "## Likely HR / behavioral questions", "", ...behavioral.map((q, i) => `${i + 1}. ${q}`));
  }
  return lines.join("\n");
}

/** The same document for showing, with the resume optional. */
export function buildPrepMarkdownPreview(material: PrepMaterial, research: PrepResearchResponse): string {
  return buildPrepMarkdownFromResearch({ ...material, resume: material.resume ?? "" }, research);
}

/** The document of the path that skips research: the user's own material. */
export function buildOwnPrepMarkdown(material: PrepMaterial): string {
  const parts: string[] = [];
  const add = (heading: string, value: string | undefined) => {
    const t = trimmed(value);
    if (t !== "") parts.push(`${heading}\n\n${t}`);
  };
  add("## Job Description", material.jobDescription);
  add("## Resume", material.resume);
  add("## Notes", material.notes);
  return parts.length > 0 ? parts.join("\n\n") : "## My Interview Prep\n\n(No materials provided)";
}

/**
 * A file name made safe inside an HTML comment on one line: "<", ">" and "&"
 * become entities (so "-->" cannot end the comment) and line breaks blanks.
 */
function commentSafe(name: string): string {
  return name.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/[\r\n]+/g, " ");
}

/** Adds an uploaded file's text to a field, marking where it came from. */
export function mergeUploadedText(current: string, uploaded: string, fileName: string): string {
  const upload = uploaded.trim();
  if (upload === "") return current;
  const existing = current.trim();
  if (existing === "") return upload;
  return `${existing}\n\n<!-- ${commentSafe(fileName)} -->\n${upload}`;
}
