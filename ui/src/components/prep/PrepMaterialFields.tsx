import { ResumeUploadField } from "@/components/documents/ResumeUploadField";
import { JobDescriptionUrlFetch, OnboardingJobDescriptionUrlFetch } from "@/components/prep/JobDescriptionUrlFetch";
import { MaterialTextField, useUploadMerge } from "@/components/prep/MaterialFields";

export interface PrepMaterialFieldsProps {
  /** "page": the interview prep page's research form; "onboarding": the first-run wizard's. */
  variant: "page" | "onboarding";
  jobDescription: string;
  onJobDescriptionChange: (value: string) => void;
  resume: string;
  onResumeChange: (value: string) => void;
  notes: string;
  onNotesChange: (value: string) => void;
}

/** The material a research run starts from: posting URL, job description, resume and notes. */
export function PrepMaterialFields(props: PrepMaterialFieldsProps) {
  const { uploadError, mergeInto } = useUploadMerge();
  const onboarding = props.variant === "onboarding";
  const UrlFetch = onboarding ? OnboardingJobDescriptionUrlFetch : JobDescriptionUrlFetch;
  return (
    <div className="flex flex-col gap-3" data-slot="prep-material-fields">
      <UrlFetch onFetched={props.onJobDescriptionChange} />
      <MaterialTextField
        label="Job description"
        rows={onboarding ? 5 : 4}
        value={props.jobDescription}
        placeholder="Paste the full job posting…"
        onChange={props.onJobDescriptionChange}
        drop={{
          title: "Drop job description (.md)",
          description: ".md or .txt",
          onFile: mergeInto(props.jobDescription, props.onJobDescriptionChange),
        }}
      />
      <ResumeUploadField value={props.resume} onChange={props.onResumeChange} />
      <MaterialTextField
        label="Extra notes (optional)"
        rows={onboarding ? 3 : 2}
        value={props.notes}
        placeholder="Company research, talking points, questions to ask…"
        onChange={props.onNotesChange}
        drop={
          onboarding
            ? {
                title: "Drop notes (.md)",
                description: ".md or .txt · PDF support in phase 2",
                onFile: mergeInto(props.notes, props.onNotesChange),
              }
            : undefined
        }
      />
      {uploadError && <p className="text-xs text-qv-error">{uploadError}</p>}
    </div>
  );
}
