import { CircleCheck, Search, NotebookPen } from "lucide-react";
import { ResumeUploadField } from "@/components/documents/ResumeUploadField";
import { INTERVIEW_TYPE_ICONS } from "@/components/prep/interviewTypeIcons";
import { Card } from "@/components/ui/card";
import { INTERVIEW_TYPE_OPTIONS, type InterviewType } from "@/lib/prep/interviewTypes";
import { getSavedResume } from "@/lib/settings/preferences";
import { cn } from "@/lib/utils";
import type { PrepPath } from "./steps";

export interface PrepLandingProps {
  resume: string;
  onResumeChange: (text: string) => void;
  interviewType: InterviewType | null;
  onPickPath: (path: PrepPath) => void;
  onPickType: (type: InterviewType) => void;
}

function PathCard({
  title,
  description,
  badge,
  icon,
  onClick,
}: {
  title: string;
  description: string;
  badge?: string;
  icon: React.ReactNode;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="qv-list-card flex flex-col items-start gap-2 p-4 text-left focus-visible:outline-none focus-visible:ring-[3px] focus-visible:ring-[#0358f780]"
    >
      <span className="flex w-full items-center gap-2">
        <span className="text-qv-blue [&_svg]:size-5">{icon}</span>
        <span className="font-semibold">{title}</span>
        {badge && <span className="ml-auto rounded-full bg-[#0358f714] px-2 py-0.5 text-[11px] text-qv-blue">{badge}</span>}
      </span>
      <span className="text-sm text-muted-foreground">{description}</span>
    </button>
  );
}

/** The first view: the resume, the two ways to prepare and the interview type. */
export function PrepLanding({ resume, onResumeChange, interviewType, onPickPath, onPickType }: PrepLandingProps) {
  const hasSaved = getSavedResume() !== undefined;
  return (
    <div className="flex flex-col gap-6" data-slot="prep-landing">
      <Card>
        <div className="flex items-center gap-2">
          <h2 className="font-semibold">Your resume</h2>
          {hasSaved && (
            <span className="flex items-center gap-1 text-xs text-qv-blue">
              <CircleCheck className="size-3.5" aria-hidden="true" /> Saved
            </span>
          )}
        </div>
        <ResumeUploadField value={resume} onChange={onResumeChange} />
      </Card>

      <section className="flex flex-col gap-3">
        <h2 className="font-semibold">How do you want to prepare?</h2>
        <div className="grid gap-3 md:grid-cols-2">
          <PathCard
            title="AI research"
            description="Paste the job description. We'll research the company and generate a full prep pack."
            badge="Recommended"
            icon={<Search />}
            onClick={() => onPickPath("agent")}
          />
          <PathCard
            title="My own prep"
            description="Upload or paste your own notes, cheat sheet, or prep materials — skip AI research."
            icon={<NotebookPen />}
            onClick={() => onPickPath("own")}
          />
        </div>
      </section>

      <section className="flex flex-col gap-3">
        <h2 className="text-sm font-medium text-muted-foreground">Interview type (optional)</h2>
        <div className="flex flex-wrap gap-2">
          {INTERVIEW_TYPE_OPTIONS.map((option) => {
            const Icon = INTERVIEW_TYPE_ICONS[option.id];
            const selected = option.id === interviewType;
            return (
              <button
                key={option.id}
                type="button"
                aria-pressed={selected}
                onClick={() => onPickType(option.id)}
                className={cn(
                  "qv-list-card flex items-center gap-2 px-3 py-2 text-sm",
                  selected && "qv-list-card--selected",
                )}
              >
                <Icon className="size-4" aria-hidden="true" />
                {option.title}
              </button>
            );
          })}
        </div>
      </section>
    </div>
  );
}
