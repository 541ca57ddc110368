import { useId, useState } from "react";
import { MarkdownDropZone } from "@/components/documents/MarkdownDropZone";
import { keepKeysInField, ResumeUploadField } from "@/components/documents/ResumeUploadField";
import { OnboardingJobDescriptionUrlFetch } from "@/components/prep/JobDescriptionUrlFetch";
import { Textarea } from "@/components/ui/primitives";
import { mergeUploadedText } from "@/lib/prep/markdown";
import { oversizedUploadMessage } from "@/lib/prep/service";

export interface PrepMaterialFieldsProps {
  jobDescription: string;
  onJobDescriptionChange: (value: string) => void;
  resume: string;
  onResumeChange: (value: string) => void;
  notes: string;
  onNotesChange: (value: string) => void;
}

/** The material form of the wizard's prep step. */
export function PrepMaterialFields(props: PrepMaterialFieldsProps) {
  const jdId = useId();
  const notesId = useId();
  const [uploadError, setUploadError] = useState<string | null>(null);

  const merge = (current: string, apply: (value: string) => void) => (file: File, text: string) => {
    const refused = oversizedUploadMessage(file.name, text.length);
    setUploadError(refused);
    if (!refused) apply(mergeUploadedText(current, text, file.name));
  };

  return (
    <div className="flex flex-col gap-3" data-slot="prep-material-fields">
      <OnboardingJobDescriptionUrlFetch onFetched={props.onJobDescriptionChange} />
      <div className="flex flex-col gap-1.5">
        <label htmlFor={jdId} className="text-sm font-medium">
          Job description
        </label>
        <Textarea
          id={jdId}
          rows={5}
          value={props.jobDescription}
          placeholder="Paste the full job posting…"
          onChange={(event) => props.onJobDescriptionChange(event.target.value)}
          onKeyDown={keepKeysInField}
        />
        <MarkdownDropZone
          compact
          title="Drop job description (.md)"
          description=".md or .txt"
          onFile={merge(props.jobDescription, props.onJobDescriptionChange)}
        />
      </div>
      <ResumeUploadField value={props.resume} onChange={props.onResumeChange} />
      <div className="flex flex-col gap-1.5">
        <label htmlFor={notesId} className="text-sm font-medium">
          Extra notes (optional)
        </label>
        <Textarea
          id={notesId}
          rows={3}
          value={props.notes}
          placeholder="Company research, talking points, questions to ask…"
          onChange={(event) => props.onNotesChange(event.target.value)}
          onKeyDown={keepKeysInField}
        />
        <MarkdownDropZone
          compact
          title="Drop notes (.md)"
          description=".md or .txt · PDF support in phase 2"
          onFile={merge(props.notes, props.onNotesChange)}
        />
      </div>
      {uploadError && <p className="text-xs text-qv-error">{uploadError}</p>}
    </div>
  );
}
