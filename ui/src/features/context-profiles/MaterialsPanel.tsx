import { useId, useState } from "react";
import { LoaderCircle } from "lucide-react";
import { MarkdownDropZone } from "@/components/documents/MarkdownDropZone";
import { keepKeysInField, ResumeUploadField } from "@/components/documents/ResumeUploadField";
import { JobDescriptionUrlFetch } from "@/components/prep/JobDescriptionUrlFetch";
import { Button } from "@/components/ui/button";
import { Textarea } from "@/components/ui/primitives";
import { mergeUploadedText } from "@/lib/prep/markdown";
import { MIN_JOB_DESCRIPTION_CHARS, oversizedUploadMessage } from "@/lib/prep/service";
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

function Field({ label, children, htmlFor }: { label: string; children: React.ReactNode; htmlFor: string }) {
  return (
    <div className="flex flex-col gap-1.5">
      <label htmlFor={htmlFor} className="text-sm font-medium">
        {label}
      </label>
      {children}
    </div>
  );
}

/** The material form: AI research (job description first) or the user's own prep. */
export function MaterialsPanel(props: MaterialsPanelProps) {
  const [mode, setMode] = useState<PrepPath>(props.initialMode);
  const [uploadError, setUploadError] = useState<string | null>(null);
  const jdId = useId();
  const notesId = useId();

  const merge = (current: string, apply: (value: string) => void) => (file: File, text: string) => {
    const refused = oversizedUploadMessage(file.name, text.length);
    setUploadError(refused);
    if (!refused) apply(mergeUploadedText(current, text, file.name));
  };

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
          <JobDescriptionUrlFetch onFetched={props.onJobDescriptionChange} />
          <Field label="Job description" htmlFor={jdId}>
            <Textarea
              id={jdId}
              rows={4}
              value={props.jobDescription}
              placeholder="Paste the full job posting…"
              onChange={(event) => props.onJobDescriptionChange(event.target.value)}
              onKeyDown={keepKeysInField}
            />
          </Field>
          <MarkdownDropZone
            compact
            title="Drop job description (.md)"
            description=".md or .txt"
            onFile={merge(props.jobDescription, props.onJobDescriptionChange)}
          />
          <ResumeUploadField value={props.resume} onChange={props.onResumeChange} />
          <Field label="Extra notes (optional)" htmlFor={notesId}>
            <Textarea
              id={notesId}
              rows={2}
              value={props.extraNotes}
              placeholder="Company research, talking points, questions to ask…"
              onChange={(event) => props.onExtraNotesChange(event.target.value)}
              onKeyDown={keepKeysInField}
            />
          </Field>
          {uploadError && <p className="text-xs text-qv-error">{uploadError}</p>}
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
          <Field label="Your prep notes" htmlFor={notesId}>
            <Textarea
              id={notesId}
              rows={6}
              value={props.extraNotes}
              placeholder="Paste your own interview prep notes, company research, Q&A…"
              onChange={(event) => props.onExtraNotesChange(event.target.value)}
              onKeyDown={keepKeysInField}
            />
          </Field>
          <MarkdownDropZone
            compact
            title="Drop your prep notes"
            description=".md · .txt"
            onFile={merge(props.extraNotes, props.onExtraNotesChange)}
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
