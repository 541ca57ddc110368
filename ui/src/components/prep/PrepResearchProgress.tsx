import { useEffect, useState } from "react";
import { Check } from "lucide-react";
import { cn } from "@/lib/utils";
import { TypingDots } from "./TypingDots";

export const RESEARCH_STEPS = [
  "Understanding the job description",
  "Gathering company intel",
  "Drafting questions & suggested answers",
  "Building prep document",
] as const;

/** Timings of the progress animation; it only shows that work goes on, not how far the call is. */
export const FIRST_TICK_MS = 600;
export const MOVE_ON_MS = 450;
export const NEXT_TICK_MS = 1400;

/** The research steps completing one by one while the research call runs. */
export function PrepResearchProgress({ active, className }: { active: boolean; className?: string }) {
  const [current, setCurrent] = useState(0);
  const [completed, setCompleted] = useState(0);

  useEffect(() => {
    if (!active) return undefined;
    setCurrent(0);
    setCompleted(0);
    const timers: ReturnType<typeof setTimeout>[] = [];
    let ticks = 0;
    const tick = () => {
      ticks += 1;
      setCompleted(ticks);
      if (ticks >= RESEARCH_STEPS.length) return;
      const next = ticks;
      timers.push(
        setTimeout(() => {
          setCurrent(next);
          timers.push(setTimeout(tick, NEXT_TICK_MS));
        }, MOVE_ON_MS),
      );
    };
    timers.push(setTimeout(tick, FIRST_TICK_MS));
    return () => timers.forEach(clearTimeout);
  }, [active]);

  return (
    <div
      aria-live="polite"
      aria-busy={active}
      data-slot="prep-research-progress"
      className={cn("qv-callout flex flex-col gap-2", className)}
    >
      <div className="text-xs font-semibold uppercase tracking-wide text-muted-foreground">Research agent</div>
      <ol className="flex flex-col gap-1.5">
        {RESEARCH_STEPS.map((label, index) => {
          const done = index < completed;
          const isCurrent = index === current;
          return (
            <li
              key={label}
              data-state={done ? "complete" : isCurrent ? "current" : "pending"}
              className={cn(
                "flex items-center gap-2 rounded-lg px-2 py-1 text-sm transition-opacity",
                isCurrent && "animate-prep-fade-up bg-[#0358f70f]",
                index > current && "opacity-50",
              )}
            >
              <span
                className={cn(
                  "flex size-5 shrink-0 items-center justify-center rounded-full text-[11px] font-semibold",
                  done ? "bg-qv-blue text-white" : "bg-qv-fog text-qv-graphite",
                )}
              >
                {done ? <Check className="size-3" aria-label="done" /> : index + 1}
              </span>
              <span className="min-w-0 flex-1">{label}</span>
              {isCurrent && <TypingDots className="text-qv-blue" />}
            </li>
          );
        })}
      </ol>
    </div>
  );
}
