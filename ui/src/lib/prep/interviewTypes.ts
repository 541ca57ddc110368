/** The kinds of interview the prep agent and the first-run wizard prepare for. */

export const INTERVIEW_TYPE_IDS = ["hr", "technical", "phone", "general", "professional_meeting", "marketing"] as const;

export type InterviewType = (typeof INTERVIEW_TYPE_IDS)[number];

export interface InterviewTypeOption {
  id: InterviewType;
  title: string;
  description: string;
}

export const INTERVIEW_TYPE_OPTIONS: readonly InterviewTypeOption[] = [
  { id: "hr", title: "HR interview", description: "Company research, culture signals, and STAR-style answers." },
  {
    id: "technical",
    title: "Technical interview",
    description: "Coding, system design, and role-specific skills from the JD.",
  },
  { id: "phone", title: "Phone interview", description: "Screening calls, recruiter chats, and concise talking points." },
  { id: "general", title: "General interview", description: "Mixed rounds when the format is still unclear." },
  {
    id: "professional_meeting",
    title: "Professional meeting",
    description: "Stakeholder syncs, client calls, and business conversations.",
  },
  {
    id: "marketing",
    title: "Marketing interview / meeting",
    description: "Brand, growth, and campaign-focused roles and meetings.",
  },
];

export const DEFAULT_INTERVIEW_TYPE: InterviewType = "hr";

export function isInterviewType(value: unknown): value is InterviewType {
  return typeof value === "string" && (INTERVIEW_TYPE_IDS as readonly string[]).includes(value);
}

/** The type's title, or the id itself when it names no type. */
export function interviewTypeLabel(id: string): string {
  return INTERVIEW_TYPE_OPTIONS.find((option) => option.id === id)?.title ?? id;
}
