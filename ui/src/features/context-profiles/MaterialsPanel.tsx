import { useState } from "react";
import { LoaderCircle } from "lucide-react";
import { ResumeUploadField } from "@/components/documents/ResumeUploadField";
import { PrepMaterialFields } from "@/components/prep/PrepMaterialFields";
import { MaterialTextField, useUploadMerge } from "@/components/prep/MaterialFields";
import { Button } from "@/components/ui/button";
import { MIN_JOB_DESCRIPTION_CHARS } from "@/lib/prep/service";
import { cn } from "@/lib/utils";
import type { PrepPath } from "./steps";

export interface MaterialsPanelProps {
  initialMode: PrepPath;
  jobDescription: string;
  onJobDescriptionChange: (value: string) => void;
  resume: string;
  onResumeChange: (value: string) => void;
  extraNotes: string;
  onExtraNotesChange: (value: string) => void;
  busy: boolean;
  onRunResearch: () => void;
  onUseOwnPrep: () => void;
}


/** The material form: AI research (job description first) or the user's own prep. */
export function MaterialsPanel(props: MaterialsPanelProps) {
  const [mode, setMode] = useState<PrepPath>(props.initialMode);
  const { uploadError, mergeInto } = useUploadMerge();

  return (
    <div className="flex flex-col gap-4" data-slot="materials-panel">
      <div role="radiogroup" aria-label="How to prepare" className="flex self-start rounded-full bg-qv-fog p-1">
        {(
          [
            ["agent", "AI research"],
            ["own", "My own prep"],
          ] as const
        ).map(([value, label]) => (
          <button
            key={value}
            type="button"
            role="radio"
            aria-checked={mode === value}
            onClick={() => setMode(value)}
            className={cn("rounded-full px-3 py-1 text-sm", mode === value ? "bg-qv-snow font-medium shadow-sm" : "text-muted-foreground")}
          >
            {label}
          </button>
        ))}
      </div>

      {mode === "agent" ? (
        <>
          <PrepMaterialFields
            variant="page"
            jobDescription={props.jobDescription}
            onJobDescriptionChange={props.onJobDescriptionChange}
            resume={props.resume}
            onResumeChange={props.onResumeChange}
            notes={props.extraNotes}
            onNotesChange={props.onExtraNotesChange}
          />
          <Button
            className="w-full"
            disabled={props.jobDescription.trim().length < MIN_JOB_DESCRIPTION_CHARS || props.busy}
            onClick={props.onRunResearch}
          >
            {props.busy && <LoaderCircle className="animate-spin" aria-hidden="true" />}
            {props.busy ? "Starting research…" : "Run AI research"}
          </Button>
        </>
      ) : (
        <>
          <p className="text-sm text-muted-foreground">
            Upload or paste your own interview prep notes. We'll skip AI research and use your materials directly.
          </p>
          <ResumeUploadField value={props.resume} onChange={props.onResumeChange} />
          <MaterialTextField
            label="Your prep notes"
            rows={6}
            value={props.extraNotes}
            placeholder="Paste your own interview prep notes, company research, Q&A…"
            onChange={props.onExtraNotesChange}
            drop={{
              title: "Drop your prep notes",
              description: ".md · .txt",
              onFile: mergeInto(props.extraNotes, props.onExtraNotesChange),
            }}
          />
          {uploadError && <p className="text-xs text-qv-error">{uploadError}</p>}
          <Button className="w-full" disabled={props.busy} onClick={props.onUseOwnPrep}>
            Use my prep
          </Button>
        </>
      )}
    </div>
  );
}
