import { useCallback, useMemo, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { getInterviewType, getUseCase } from "@/lib/prep/storage";
import { getPlatform } from "@/lib/platform";
import { APP_NAME } from "@/lib/prompts";
import { markOnboarded } from "@/lib/settings/bootstrap";
import { MicrophoneStep, ScreenRecordingStep } from "./steps/AccessSteps";
import { InterviewPrepStep } from "./steps/InterviewPrepStep";
import { DoneStep, InterviewTypeStep, ProfileStep, SttStep, UseCaseStep, WelcomeStep } from "./steps/SimpleSteps";
import type { StepActions } from "./steps/StepFrame";
import { buildStepSequence, type StepId } from "./wizard";

const STEP_VIEWS: Readonly<Record<Exclude<StepId, "done">, (actions: StepActions) => React.ReactNode>> = {
  welcome: WelcomeStep,
  useCase: UseCaseStep,
  interviewType: InterviewTypeStep,
  interviewPrep: InterviewPrepStep,
  profile: ProfileStep,
  microphone: MicrophoneStep,
  screen: ScreenRecordingStep,
  stt: SttStep,
};

/** The first-run wizard ("/onboarding"). */
export default function Onboarding() {
  const navigate = useNavigate();
  const [index, setIndex] = useState(0);
  const [advances, setAdvances] = useState(0);
  // Worked out again after every advance (the stored choices are read, not
  // the counter): a step's choice shapes the steps after it.
  const sequence = useMemo(() => buildStepSequence(getPlatform(), getUseCase(), getInterviewType()), [advances]);
  const shownIndex = Math.min(index, sequence.length - 1);
  const step = sequence[shownIndex]!;
  const finished = useRef(false);

  const finish = useCallback(() => {
    if (finished.current) return;
    finished.current = true;
    markOnboarded();
    navigate("/dashboard", { replace: true });
  }, [navigate]);

  // The length as it stood when this step was shown decides whether "next" finishes.
  const lengthWhenShown = sequence.length;
  const next = useCallback(() => {
    if (shownIndex + 1 >= lengthWhenShown) {
      finish();
      return;
    }
    setIndex(shownIndex + 1);
    setAdvances((n) => n + 1);
  }, [shownIndex, lengthWhenShown, finish]);

  const View = step === "done" ? null : STEP_VIEWS[step];

  return (
    <div className="flex h-screen items-center justify-center bg-background p-6" data-slot="onboarding">
      <div
        className="qv-frosted-card flex w-full max-w-md flex-col gap-5"
        style={{ maxHeight: "calc(100vh - 3rem)" }}
        data-step={step}
      >
        <header className="flex items-center justify-between text-sm">
          <span className="font-semibold">{APP_NAME}</span>
          <span className="text-muted-foreground">
            Step {shownIndex + 1} of {sequence.length}
          </span>
        </header>
        <div className="-mr-2 flex min-h-0 flex-1 flex-col overflow-y-auto pr-2">
          {View ? <View key={step} next={next} skip={finish} /> : <DoneStep finish={finish} />}
        </div>
      </div>
    </div>
  );
}
