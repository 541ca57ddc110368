import { useEffect, useRef } from "react";
import type { FolderSelectionState } from "./wikiTree";

export interface WikiTreeCheckboxProps {
  state: FolderSelectionState;
  disabled?: boolean;
  label: string;
  onChange: (checked: boolean) => void;
}

/** A checkbox that can show the indeterminate state; its clicks stay out of the row. */
export function WikiTreeCheckbox({ state, disabled, label, onChange }: WikiTreeCheckboxProps) {
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (ref.current) ref.current.indeterminate = state === "indeterminate";
  }, [state]);
  return (
    <input
      ref={ref}
      type="checkbox"
      aria-label={label}
      aria-checked={state === "indeterminate" ? "mixed" : state === "checked"}
      className="size-4 shrink-0 accent-qv-blue"
      checked={state === "checked"}
      disabled={disabled}
      onClick={(event) => event.stopPropagation()}
      onChange={(event) => onChange(event.target.checked)}
    />
  );
}
