import { useState } from "react";
import { CircleCheck, LoaderCircle } from "lucide-react";
import { PrepMaterialFields } from "@/components/prep/PrepMaterialFields";
import { PrepResearchProgress } from "@/components/prep/PrepResearchProgress";
import { Button } from "@/components/ui/button";
import { Markdown } from "@/components/markdown/Markdown";
import { DEFAULT_INTERVIEW_TYPE, interviewTypeLabel } from "@/lib/prep/interviewTypes";
import { buildPrepMarkdownPreview } from "@/lib/prep/markdown";
import type { PrepResearchResponse } from "@/lib/prep/records";
import { completeHrPrepImport, MIN_JOB_DESCRIPTION_CHARS, researchHrPrep } from "@/lib/prep/service";
import { getInterviewType, getPrepSession } from "@/lib/prep/storage";
import { errorText } from "@/lib/core";
import { toErrorMessage } from "@/lib/utils";

import { StepFrame, type StepActions } from "./StepFrame";

type View = "form" | "researching" | "review" | "importing";

export const QUOTA_MESSAGE = "Quota exceeded — upgrade or try again next period.";

function optional(text: string): string | undefined {
  const trimmed = text.trim();
  return trimmed === "" ? undefined : trimmed;
}

/** The wizard's prep step: material, research, review and import as the active profile. */
export function InterviewPrepStep({ next, skip }: StepActions) {
  const [interviewType] = useState(() => getInterviewType() ?? DEFAULT_INTERVIEW_TYPE);
  const [session] = useState(getPrepSession);
  const [jobDescription, setJobDescription] = useState(session?.jobDescription ?? "");
  const [resume, setResume] = useState(session?.resume ?? "");
  const [notes, setNotes] = useState(session?.extraNotes ?? "");
  const [research, setResearch] = useState<PrepResearchResponse | null>(session?.research ?? null);
  const [view, setView] = useState<View>(() =>
    (session?.status === "ready" || session?.status === "imported") && session.research ? "review" : "form",
  );
  const [error, setError] = useState<string | null>(null);

  const material = { jobDescription: jobDescription.trim(), resume: optional(resume), notes: optional(notes) };
  const preview = research ? buildPrepMarkdownPreview(material, research) : "";

  const runResearch = async () => {
    setError(null);
    setView("researching");
    try {
      setResearch(await researchHrPrep({ ...material, interviewType }));
      setView("review");
    } catch (failure) {
      setError(
        errorText(failure).includes("quota_exceeded") ? QUOTA_MESSAGE : toErrorMessage(failure, "Research failed. Try again."),
      );
      setView("form");
    }
  };

  const save = async () => {
    if (!research) return;
    setError(null);
    setView("importing");
    try {
      await completeHrPrepImport(material, research);
      next();
    } catch (failure) {
      setError(toErrorMessage(failure, "Import failed."));
      setView("review");
    }
  };

  const errorLine = error && (
    <p role="alert" className="text-sm text-qv-error">
      {error}
    </p>
  );

  if (view === "researching") {
    return (
      <StepFrame title="Researching…" footer={null}>
        <PrepResearchProgress active />
        <p className="text-sm text-muted-foreground">Researching company and drafting prep with suggested answers…</p>
      </StepFrame>
    );
  }

  if (view === "importing") {
    return (
      <StepFrame title="Saving your prep" footer={null}>
        <p className="flex items-center gap-2 text-sm text-muted-foreground">
          <LoaderCircle className="size-4 animate-spin" aria-hidden="true" />
          Saving prep and building embeddings for live overlay…
        </p>
      </StepFrame>
    );
  }

  if (view === "review" && research) {
    const count = research.behavioral_questions?.length ?? 0;
    const company = research.company.trim() || "Company";
    const role = research.role.trim() || "Role";
    return (
      <StepFrame
        title={
          <span className="flex items-center gap-2">
            <CircleCheck className="size-5 text-qv-blue" aria-hidden="true" /> Review your prep
          </span>
        }
        line={`${company} — ${role}${count > 0 ? ` · ${count} likely questions` : ""}`}
        footer={
          <>
            <Button variant="outline" onClick={() => setView("form")}>
              Edit materials
            </Button>
            <Button variant="ghost" onClick={skip}>
              Skip
            </Button>
            <Button onClick={() => void save()}>Save &amp; continue</Button>
          </>
        }
      >
        <div className="max-h-64 overflow-y-auto rounded-2xl border border-border bg-qv-snow px-4 py-3 text-sm">
          <Markdown className="qv-prep-doc">{preview}</Markdown>
        </div>
        {errorLine}
      </StepFrame>
    );
  }

  return (
    <StepFrame
      title={`Build your ${interviewTypeLabel(interviewType).toLowerCase()} prep`}
      line="Fetch from a URL or paste markdown — we'll research and index prep for live overlay RAG."
      footer={
        <>
          <Button variant="ghost" onClick={skip}>
            Skip
          </Button>
          <Button disabled={jobDescription.trim().length < MIN_JOB_DESCRIPTION_CHARS} onClick={() => void runResearch()}>
            Research &amp; prep
          </Button>
        </>
      }
    >
      <PrepMaterialFields
        variant="onboarding"
        jobDescription={jobDescription}
        onJobDescriptionChange={setJobDescription}
        resume={resume}
        onResumeChange={setResume}
        notes={notes}
        onNotesChange={setNotes}
      />
      {errorLine}
    </StepFrame>
  );
}
