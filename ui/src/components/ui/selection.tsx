import type { ReactNode } from "react";
import * as SelectPrimitive from "@radix-ui/react-select";
import { Check, ChevronDown, Loader2 } from "lucide-react";
import { cn } from "@/lib/utils";

export interface SelectionOption {
  value: string;
  label?: string;
  isCustom?: boolean;
  /** Shown before the label in the list. */
  icon?: ReactNode;
  /** Listed but not choosable, with `note` saying why. */
  disabled?: boolean;
  note?: string;
}

export interface SelectionProps {
  selected?: string;
  onChange: (value: string) => void;
  options: readonly SelectionOption[];
  placeholder?: string;
  isLoading?: boolean;
  disabled?: boolean;
  className?: string;
  "aria-label"?: string;
}

export interface NormalizedOption {
  value: string;
  label: string;
  isCustom: boolean;
  icon?: ReactNode;
  disabled?: boolean;
  note?: string;
}

/** Trimmed values, empty ones dropped, repeats after the first dropped, label defaulting to the value. */
export function normalizeSelectionOptions(options: readonly SelectionOption[]): NormalizedOption[] {
  const seen = new Set<string>();
  const result: NormalizedOption[] = [];
  for (const option of options) {
    const value = option.value.trim();
    if (value === "" || seen.has(value)) continue;
    seen.add(value);
    const { icon, disabled, note } = option;
    result.push({ value, label: option.label ?? value, isCustom: Boolean(option.isCustom), ...(icon ? { icon } : {}), ...(disabled ? { disabled } : {}), ...(note ? { note } : {}) });
  }
  return result;
}

function Item({ option }: { option: NormalizedOption }) {
  return (
    <SelectPrimitive.Item
      value={option.value}
      disabled={option.disabled}
      className="relative flex select-none items-center gap-2 rounded-md py-1.5 pl-2 pr-8 text-sm outline-none data-[disabled]:opacity-50 data-[highlighted]:bg-accent"
    >
      {option.icon}
      <SelectPrimitive.ItemText>{option.label}</SelectPrimitive.ItemText>
      {option.note ? <span className="ml-auto text-xs text-muted-foreground">{option.note}</span> : null}
      <SelectPrimitive.ItemIndicator className="absolute right-2">
        <Check className="size-4" />
      </SelectPrimitive.ItemIndicator>
    </SelectPrimitive.Item>
  );
}

export function Selection({ selected, onChange, options, placeholder, isLoading, disabled, className, "aria-label": label }: SelectionProps) {
  const normalized = normalizeSelectionOptions(options);
  const custom = normalized.filter((o) => o.isCustom);
  const builtIn = normalized.filter((o) => !o.isCustom);
  const current = selected?.trim() ?? "";
  const value = normalized.some((o) => o.value === current) ? current : "";

  return (
    <SelectPrimitive.Root value={value} onValueChange={onChange} disabled={disabled || isLoading}>
      <SelectPrimitive.Trigger
        data-slot="select-trigger"
        aria-label={label}
        className={cn(
          "flex h-9 w-full items-center justify-between gap-2 rounded-md border border-input bg-transparent px-3 text-sm disabled:opacity-50",
          className,
        )}
      >
        {isLoading ? (
          <span className="flex items-center gap-2">
            Loading... <Loader2 className="size-4 animate-spin" />
          </span>
        ) : (
          <SelectPrimitive.Value placeholder={placeholder} />
        )}
        <SelectPrimitive.Icon>
          <ChevronDown className="size-4 opacity-50" />
        </SelectPrimitive.Icon>
      </SelectPrimitive.Trigger>
      <SelectPrimitive.Portal>
        <SelectPrimitive.Content
          data-slot="popover-content"
          position="popper"
          sideOffset={4}
          className="relative z-50 max-h-80 min-w-[var(--radix-select-trigger-width)] overflow-hidden rounded-xl border border-border text-popover-foreground shadow-md"
        >
          <SelectPrimitive.Viewport className="p-1">
            {custom.length > 0 && (
              <SelectPrimitive.Group>
                <SelectPrimitive.Label className="px-2 py-1.5 text-xs text-muted-foreground">
                  Custom AI Providers
                </SelectPrimitive.Label>
                {custom.map((option) => (
                  <Item key={option.value} option={option} />
                ))}
              </SelectPrimitive.Group>
            )}
            {builtIn.map((option) => (
              <Item key={option.value} option={option} />
            ))}
          </SelectPrimitive.Viewport>
        </SelectPrimitive.Content>
      </SelectPrimitive.Portal>
    </SelectPrimitive.Root>
  );
}
