/** The first-run wizard's steps, choices and fixed texts. */
import type { InterviewType } from "@/lib/prep/interviewTypes";
import type { UseCase } from "@/lib/prep/storage";
import type { Platform } from "@/lib/platform";
import { STORAGE_KEYS } from "@/lib/settings/keys";
import { isPlainObject, parseJsonOrUndefined, safeLocalStorage } from "@/lib/settings/safe-storage";

export type StepId =
  | "welcome"
  | "useCase"
  | "interviewType"
  | "interviewPrep"
  | "profile"
  | "microphone"
  | "screen"
  | "stt"
  | "done";

/** The wizard's steps for the choices made so far. */
export function buildStepSequence(
  platform: Platform | string,
  useCase: UseCase | undefined,
  interviewType: InterviewType | undefined,
): StepId[] {
  const steps: StepId[] = ["welcome", "useCase"];
  if (useCase === "interview") {
    steps.push("interviewType");
    if (interviewType) steps.push("interviewPrep");
  }
  steps.push("profile", "microphone", "screen", "stt", "done");
  return platform === "macos" ? steps : steps.filter((step) => step !== "screen");
}

export const USE_CASE_OPTIONS: readonly { id: UseCase; title: string; description: string }[] = [
  {
    id: "interview",
    title: "Interview prep",
    description: "Live prompts during HR, technical, and behavioural interview rounds.",
  },
  { id: "other", title: "Other use case", description: "Meetings, sales calls, or general live assistance." },
];

export const ONBOARDING_ROLES = [
  "Software Engineer",
  "Data Scientist",
  "Product Manager",
  "Designer",
  "Finance",
  "Consulting",
  "Other",
] as const;

export const ONBOARDING_INDUSTRIES = [
  "Technology",
  "Finance / Banking",
  "Healthcare",
  "Education",
  "Consulting",
  "Media / Entertainment",
  "Government / Public Sector",
  "Manufacturing",
  "Other",
] as const;

export interface OnboardingProfile {
  role: string;
  industry: string;
}

export function getOnboardingProfile(): OnboardingProfile {
  const parsed = parseJsonOrUndefined(safeLocalStorage.getItem(STORAGE_KEYS.ONBOARDING_PROFILE));
  if (!isPlainObject(parsed)) return { role: "", industry: "" };
  return {
    role: typeof parsed.role === "string" ? parsed.role : "",
    industry: typeof parsed.industry === "string" ? parsed.industry : "",
  };
}

export function saveOnboardingProfile(profile: OnboardingProfile): void {
  safeLocalStorage.setItem(STORAGE_KEYS.ONBOARDING_PROFILE, JSON.stringify(profile));
}

const STT_DESCRIPTIONS: Readonly<Record<string, string>> = {
  auto: "Automatic — on-device when possible, Cloud Turbo otherwise",
  "macos-speech": "Apple Speech (on-device)",
  "windows-speech": "Windows Speech (on-device)",
  "quorvel-cloud-turbo": "Zuzov Ezudu VEZ (Groq turbo)",
  "quorvel-cloud": "Quorvel Cloud (faster-whisper)",
};

/** What the selected speech engine is, in words. */
export function describeStt(engineId: string | null | undefined): string {
  const id = engineId ?? "";
  if (id === "") return "Automatic";
  return Object.prototype.hasOwnProperty.call(STT_DESCRIPTIONS, id) ? STT_DESCRIPTIONS[id]! : id;
}

/** The reminder of the main shortcuts (their default keys). */
export function shortcutReminder(platform: Platform | string): { label: string; keys: string }[] {
  const modifier = platform === "macos" ? "⌘⇧" : "Ctrl+Shift+";
  return [
    { label: "Open Dashboard", keys: `${modifier}D` },
    { label: "Interview mode", keys: `${modifier}M` },
    { label: "Voice input", keys: `${modifier}A` },
    { label: "Screenshot", keys: `${modifier}S` },
  ];
}
