import type { ReactNode } from "react";
import { Card, Switch } from "@/components/ui";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";

/** A settings section: heading, explanation, then its controls. */
export function SettingsBlock({ title, description, children }: { title: string; description: string; children: ReactNode }) {
  return (
    <section aria-label={title} className="flex flex-col gap-3">
      <div className="flex flex-col gap-1">
        <h2 className="font-semibold">{title}</h2>
        <p className="text-sm text-muted-foreground">{description}</p>
      </div>
      {children}
    </section>
  );
}

/** A label with a line beneath it on the left, a control on the right. */
export function SwitchRow({ label, detail, children }: { label: string; detail: string; children: ReactNode }) {
  return (
    <Card className="flex-row items-center justify-between gap-4 p-4">
      <div className="flex flex-col gap-0.5">
        <span className="text-sm font-medium">{label}</span>
        <span className="text-xs text-muted-foreground">{detail}</span>
      </div>
      {children}
    </Card>
  );
}

/** A switch whose tooltip (and accessible name) says what a click does. */
export function TipSwitch({ tip, checked, onChange }: { tip: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <span className="inline-flex">
          <Switch aria-label={tip} checked={checked} onCheckedChange={onChange} />
        </span>
      </TooltipTrigger>
      <TooltipContent>{tip}</TooltipContent>
    </Tooltip>
  );
}
