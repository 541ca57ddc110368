import type { ReactNode } from "react";

export interface StepActions {
  next: () => void;
  skip: () => void;
}

/** A wizard step: its heading and line, its body and its buttons at the bottom. */
export function StepFrame({
  title,
  line,
  children,
  footer,
}: {
  title: ReactNode;
  line?: ReactNode;
  children?: ReactNode;
  footer: ReactNode;
}) {
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-4">
      <div className="flex flex-col gap-1">
        <h1 className="text-xl font-semibold">{title}</h1>
        {line && <p className="text-sm text-muted-foreground">{line}</p>}
      </div>
      {children}
      <div className="mt-auto flex items-center justify-end gap-2 pt-2">{footer}</div>
    </div>
  );
}

/** A selectable card of a choice step. */
export function ChoiceCard({
  selected,
  onSelect,
  icon,
  title,
  description,
}: {
  selected: boolean;
  onSelect: () => void;
  icon: ReactNode;
  title: string;
  description: string;
}) {
  return (
    <button
      type="button"
      role="radio"
      aria-checked={selected}
      onClick={onSelect}
      className={`qv-list-card flex items-start gap-3 p-3 text-left ${selected ? "qv-list-card--selected" : ""}`}
    >
      <span className="mt-0.5 text-qv-blue [&_svg]:size-5">{icon}</span>
      <span className="flex min-w-0 flex-col gap-0.5">
        <span className="font-medium">{title}</span>
        <span className="text-xs text-muted-foreground">{description}</span>
      </span>
    </button>
  );
}
