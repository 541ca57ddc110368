/**
 * Reading a preparation document by its headings: a name, the role and
 * company context, the candidate's background and everything else as notes.
 */
import { FULL_CONTEXT_CHAR_LIMIT, type ProfileDeliveryMode } from "@/lib/profiles/prompt";

export const PROFILE_NAME_MAX_CHARS = 120;
export const FALLBACK_PROFILE_NAME = "Interview prep";

export interface ParsedPrepDocument {
  name: string;
  job_description: string;
  prep_notes: string;
  resume: string;
  /** Characters of the whole normalised document. */
  totalChars: number;
  recommendedStrategy: ProfileDeliveryMode;
  company: string;
  role: string;
  interviewer: string;
  interview_brief: string;
  parsedWith: "llm" | "heuristic";
}

type SectionField = "job_description" | "resume" | "prep_notes";

/** Heading phrases per field, tried in this order; the first field that matches wins. */
export const SECTION_ALIASES: ReadonlyArray<readonly [SectionField, readonly string[]]> = [
  ["job_description", ["job description", "jd", "role", "position", "about the role", "the role"]],
  ["resume", ["resume", "cv", "experience", "my background", "work history"]],
  [
    "prep_notes",
    ["prep notes", "preparation", "questions", "q&a", "qa", "answers", "talking points", "company", "interview prep", "notes"],
  ],
];

export interface MarkdownSection {
  heading: string;
  text: string;
}

/** The section name of a document without headings. */
export const BODY_SECTION = "body";

export function normalizeDocument(text: string): string {
  return (text ?? "").replace(/\r\n/g, "\n").trim();
}

function stripDocumentExtension(fileName: string): string {
  return fileName.replace(/\.(md|markdown|txt)$/i, "").trim();
}

/** The first level-1 heading, else the file name without its extension, else the fallback name. */
export function deriveName(text: string, fileName?: string): string {
  const heading = /^#[ \t]+(\S.*)$/m.exec(text);
  if (heading?.[1]) {
    const name = heading[1].trim().slice(0, PROFILE_NAME_MAX_CHARS).trim();
    if (name !== "") return name;
  }
  const fromFile = fileName ? stripDocumentExtension(fileName) : "";
  return fromFile !== "" ? fromFile : FALLBACK_PROFILE_NAME;
}

const HEADING_LINE = /^#{1,3}[ \t]+(\S.*)$/;

/**
 * Sections under headings of levels 1 to 3 (deeper headings are text).
 * Text before the first heading belongs to no section; empty sections are
 * dropped; a later section with the same heading replaces the earlier one's
 * text in its place.
 */
export function splitMarkdownSections(text: string): MarkdownSection[] {
  const lines = text.split("\n");
  const headings: { index: number; heading: string }[] = [];
  lines.forEach((line, index) => {
    const match = HEADING_LINE.exec(line);
    if (match?.[1]) headings.push({ index, heading: match[1].trim() });
  });
  if (headings.length === 0) return text.trim() === "" ? [] : [{ heading: BODY_SECTION, text: text.trim() }];

  const sections: MarkdownSection[] = [];
  headings.forEach((entry, i) => {
    const end = i + 1 < headings.length ? headings[i + 1]!.index : lines.length;
    const body = lines.slice(entry.index + 1, end).join("\n").trim();
    if (body === "") return;
    const earlier = sections.find((s) => s.heading === entry.heading);
    if (earlier) earlier.text = body;
    else sections.push({ heading: entry.heading, text: body });
  });
  return sections;
}

function startsWithPhrase(heading: string, phrase: string): boolean {
  if (!heading.startsWith(phrase)) return false;
  const next = heading.charAt(phrase.length);
  return next === "" || !/[\p{L}\p{N}_]/u.test(next);
}

/** The field a section heading feeds, or null when it names none. */
export function classifySection(heading: string): SectionField | null {
  const lower = heading.trim().toLowerCase();
  for (const [field, phrases] of SECTION_ALIASES) {
    if (phrases.some((phrase) => startsWithPhrase(lower, phrase))) return field;
  }
  return null;
}

function appendBlock(current: string, addition: string): string {
  return (current === "" ? addition : `${current}\n\n${addition}`).trim();
}

/** The heading-based reading of a preparation document. */
export function parsePrepMarkdown(text: string, fileName?: string): ParsedPrepDocument {
  const normalized = normalizeDocument(text);
  const result: ParsedPrepDocument = {
    name: deriveName(normalized, fileName),
    job_description: "",
    prep_notes: "",
    resume: "",
    totalChars: normalized.length,
    recommendedStrategy: normalized.length <= FULL_CONTEXT_CHAR_LIMIT ? "full" : "rag",
    company: "",
    role: "",
    interviewer: "",
    interview_brief: "",
    parsedWith: "heuristic",
  };

  const sections = splitMarkdownSections(normalized);
  if (sections.length === 1 && sections[0]!.heading === BODY_SECTION) {
    result.prep_notes = sections[0]!.text;
    return result;
  }

  const unclassified: string[] = [];
  for (const section of sections) {
    const field = classifySection(section.heading);
    if (field) result[field] = appendBlock(result[field], section.text);
    else unclassified.push(`## ${section.heading}\n\n${section.text}`);
  }
  const rest = unclassified.join("\n\n").trim();
  if (rest !== "") result.prep_notes = appendBlock(result.prep_notes, rest);
  if (result.job_description === "" && result.resume === "" && result.prep_notes === "") {
    result.prep_notes = normalized;
  }
  return result;
}
