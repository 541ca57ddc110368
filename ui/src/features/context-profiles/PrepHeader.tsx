import { Briefcase, ChevronLeft, ChevronRight } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { cn } from "@/lib/utils";
import { STEPS } from "./steps";

function NavButton({ label, disabled, onClick, children }: { label: string; disabled: boolean; onClick: () => void; children: React.ReactNode }) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <span>
          <Button variant="outline" size="icon" aria-label={label} disabled={disabled} onClick={onClick} className="size-8">
            {children}
          </Button>
        </span>
      </TooltipTrigger>
      <TooltipContent>{label}</TooltipContent>
    </Tooltip>
  );
}

export interface PrepHeaderProps {
  stepIndex: number;
  busy: boolean;
  canGoBack: boolean;
  canGoForward: boolean;
  onBack: () => void;
  onForward: () => void;
}

/** Back and forward, the agent's name and the step chips. */
export function PrepHeader({ stepIndex, busy, canGoBack, canGoForward, onBack, onForward }: PrepHeaderProps) {
  return (
    <div className="flex flex-wrap items-center gap-3">
      <div className="flex items-center gap-1">
        <NavButton label="Go back" disabled={!canGoBack} onClick={onBack}>
          <ChevronLeft />
        </NavButton>
        <NavButton label="Go forward" disabled={!canGoForward} onClick={onForward}>
          <ChevronRight />
        </NavButton>
      </div>
      <div className="flex items-center gap-2 font-semibold">
        <Briefcase className={cn("size-4 text-qv-blue", busy && "animate-pulse")} aria-hidden="true" />
        Interview prep
      </div>
      <ol className="ml-auto flex flex-wrap items-center gap-1" aria-label="Steps">
        {STEPS.map(({ step, label }, index) => (
          <li
            key={step}
            aria-current={index === stepIndex ? "step" : undefined}
            data-state={index === stepIndex ? "current" : index < stepIndex ? "passed" : "upcoming"}
            className={cn(
              "rounded-full px-2.5 py-0.5 text-xs",
              index === stepIndex && "bg-qv-ink text-qv-snow",
              index < stepIndex && "bg-[#0358f714] text-qv-blue",
              index > stepIndex && "text-qv-slate",
            )}
          >
            {label}
          </li>
        ))}
      </ol>
    </div>
  );
}
