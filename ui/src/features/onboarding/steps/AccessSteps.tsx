import { useState } from "react";
import { CircleCheck, CircleX } from "lucide-react";
import { Button } from "@/components/ui/button";
import { ensureMicrophoneAccess, ensureScreenRecordingAccess } from "@/features/audio/permissions";
import { StepFrame, type StepActions } from "./StepFrame";

type AccessState = "idle" | "checking" | "granted" | "denied";

interface AccessTexts {
  heading: string;
  line: string;
  grant: string;
  denied: string;
  failureLog: string;
}

function AccessStep({ next, skip, texts, request }: StepActions & { texts: AccessTexts; request: () => Promise<boolean> }) {
  const [state, setState] = useState<AccessState>("idle");

  const ask = async () => {
    setState("checking");
    try {
      setState((await request()) ? "granted" : "denied");
    } catch (error) {
      console.error(texts.failureLog, error);
      setState("denied");
    }
  };

  return (
    <StepFrame
      title={texts.heading}
      line={texts.line}
      footer={
        <>
          <Button variant="ghost" onClick={skip}>
            Skip
          </Button>
          {(state === "granted" || state === "denied") && <Button onClick={next}>Next</Button>}
        </>
      }
    >
      <div className="flex flex-col items-start gap-3">
        <Button
          variant={state === "granted" ? "secondary" : "default"}
          disabled={state === "checking"}
          onClick={() => void ask()}
        >
          {state === "checking" ? "Requesting…" : state === "granted" ? "Check again" : texts.grant}
        </Button>
        {state === "granted" && (
          <p className="flex items-center gap-2 text-sm text-qv-blue">
            <CircleCheck className="size-4" aria-hidden="true" /> Granted
          </p>
        )}
        {state === "denied" && (
          <p className="flex items-center gap-2 text-sm text-qv-error">
            <CircleX className="size-4" aria-hidden="true" /> {texts.denied}
          </p>
        )}
      </div>
    </StepFrame>
  );
}

const MICROPHONE: AccessTexts = {
  heading: "Microphone access",
  line: "Required so the app can hear your voice. Audio stays local until you send a transcription.",
  grant: "Grant microphone access",
  denied: "Denied — open System Settings to enable it.",
  failureLog: "Microphone permission request failed:",
};

const SCREEN_RECORDING: AccessTexts = {
  heading: "Screen recording",
  line: "Needed for screenshots and system-audio capture. macOS only — required by the system, not used for surveillance.",
  grant: "Grant screen recording",
  denied: "Denied — enable Quorvel in System Settings → Privacy & Security.",
  failureLog: "Screen recording permission request failed:",
};

export function MicrophoneStep(actions: StepActions) {
  return (
    <AccessStep
      {...actions}
      texts={MICROPHONE}
      request={() => ensureMicrophoneAccess({ openSettingsIfDenied: true, verifyStream: false })}
    />
  );
}

export function ScreenRecordingStep(actions: StepActions) {
  return (
    <AccessStep {...actions} texts={SCREEN_RECORDING} request={() => ensureScreenRecordingAccess({ openSettingsIfDenied: true })} />
  );
}
