/** The home page's setup checklist: what must be ready before going live. */
import type { ContextProfile } from "@/lib/database/context-profiles";
import type { Platform } from "@/lib/platform";

export type SetupItemId = "stt" | "prep" | "permissions" | "wiki";

export interface SetupItem {
  id: SetupItemId;
  label: string;
  ready: boolean;
  hint: string;
  /** The page a click opens; the permissions row scrolls to its card instead. */
  opens?: string;
}

const STT_READY_HINTS: Readonly<Record<string, string>> = {
  auto: "Automatic — on-device when supported",
  "macos-speech": "On-device speech for interviewer audio",
  "windows-speech": "On-device speech for interviewer audio",
  "quorvel-cloud-turbo": "Zuzov Ezudu VEZ (Groq only)",
  "quorvel-cloud": "Quorvel Cloud transcription",
};

/** Whether the speech engine id names one of the engines the interview can use. */
export function isSpeechEngineReady(engineId: string | null | undefined): boolean {
  return Object.prototype.hasOwnProperty.call(STT_READY_HINTS, (engineId ?? "").trim());
}

export interface SetupInputs {
  sttEngineId: string;
  activeProfile: Pick<ContextProfile, "name"> | null;
  platform: Platform | string;
  permissionsReady: boolean;
  wikiDocumentCount: number;
}

export function buildSetupChecklist(input: SetupInputs): SetupItem[] {
  const engine = (input.sttEngineId ?? "").trim();
  const sttReady = isSpeechEngineReady(engine);
  const profileName = (input.activeProfile?.name ?? "").trim();
  const docs = input.wikiDocumentCount;
  return [
    {
      id: "stt",
      label: "Speech-to-text",
      ready: sttReady,
      hint: sttReady ? STT_READY_HINTS[engine]! : "Choose a transcription engine in Account",
      opens: "/account",
    },
    {
      id: "prep",
      label: "Active prep profile",
      ready: input.activeProfile !== null,
      hint:
        input.activeProfile !== null
          ? profileName !== ""
            ? profileName
            : "Profile ready"
          : "Import or activate an interview prep profile",
      opens: "/context-profiles",
    },
    {
      id: "permissions",
      label: input.platform === "macos" ? "macOS permissions" : "System permissions",
      ready: input.permissionsReady,
      hint: input.permissionsReady
        ? "Screen & system audio ready for live interview"
        : "Grant screen and system audio access below",
    },
    {
      id: "wiki",
      label: "Interview wiki",
      ready: docs > 0,
      hint: docs > 0 ? `${docs} document${docs === 1 ? "" : "s"} indexed` : "Optional — import notes for RAG during interviews",
      opens: "/wiki",
    },
  ];
}
