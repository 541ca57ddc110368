import { useState } from "react";
import { PrepResearchProgress } from "@/components/prep/PrepResearchProgress";
import { ChatInput, MessageList } from "./ChatViews";
import { MaterialsPanel } from "./MaterialsPanel";
import { PrepHeader } from "./PrepHeader";
import { PrepLanding } from "./PrepLanding";
import { DoneBanner, Preview, ReviewActions } from "./ReviewViews";
import { STEPS, type PrepPath } from "./steps";
import { useInterviewPrepAgent } from "./useInterviewPrepAgent";

/** The prep agent's views, chosen by its step. */
export function InterviewPrepChat() {
  const agent = useInterviewPrepAgent();
  const [path, setPath] = useState<PrepPath>("agent");
  const { step, loading: busy } = agent;

  if (step === "intent") {
    return (
      <PrepLanding
        resume={agent.resume}
        onResumeChange={agent.setResume}
        interviewType={agent.interviewType}
        onPickPath={(picked) => {
          setPath(picked);
          agent.goToMaterials("hr");
        }}
        onPickType={agent.confirmType}
      />
    );
  }

  return (
    <div className="flex flex-col gap-3" style={{ height: "min(780px, calc(100vh - 10rem))" }} data-slot="prep-chat">
      <PrepHeader
        stepIndex={STEPS.findIndex((s) => s.step === step)}
        busy={busy}
        canGoBack={agent.canGoBack && !busy}
        canGoForward={agent.canGoForward && !busy}
        onBack={agent.goBack}
        onForward={agent.goForward}
      />
      <div className="qv-frosted-card flex min-h-0 flex-1 flex-col gap-3 !p-4">
        <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto pr-1">
          <MessageList messages={agent.messages} busy={busy} step={step} compact />
          {step === "materials" && (
            <MaterialsPanel
              initialMode={path}
              jobDescription={agent.jobDescription}
              onJobDescriptionChange={agent.setJobDescription}
              resume={agent.resume}
              onResumeChange={agent.setResume}
              extraNotes={agent.extraNotes}
              onExtraNotesChange={agent.setExtraNotes}
              busy={busy}
              onRunResearch={agent.runResearch}
              onUseOwnPrep={agent.skipResearch}
            />
          )}
          {step === "research" && busy && <PrepResearchProgress active />}
          {(step === "review" || step === "refine") && agent.previewMarkdown !== "" && (
            <Preview markdown={agent.previewMarkdown} busy={busy && step === "refine"} />
          )}
          {step === "review" && (
            <ReviewActions saving={busy} onRefine={() => agent.setStep("refine")} onSave={agent.saveProfile} />
          )}
          {step === "done" && <DoneBanner />}
        </div>
        {step === "refine" && (
          <ChatInput value={agent.input} onChange={agent.setInput} onSend={agent.sendRefine} busy={busy} />
        )}
      </div>
      {agent.error && (
        <div role="alert" className="rounded-2xl border border-[#fa3d1d40] bg-[#fa3d1d0f] px-4 py-2 text-sm text-qv-error">
          {agent.error}
        </div>
      )}
    </div>
  );
}
