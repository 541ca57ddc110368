import * as SelectPrimitive from "@radix-ui/react-select";
import { Check, ChevronDown, Loader2 } from "lucide-react";
import { cn } from "@/lib/utils";

export interface SelectionOption {
  value: string;
  label?: string;
  isCustom?: boolean;
}

export interface SelectionProps {
  selected?: string;
  onChange: (value: string) => void;
  options: readonly SelectionOption[];
  placeholder?: string;
  isLoading?: boolean;
  disabled?: boolean;
  className?: string;
}

export interface NormalizedOption {
  value: string;
  label: string;
  isCustom: boolean;
}

/** Trimmed values, empty ones dropped, repeats after the first dropped, label defaulting to the value. */
export function normalizeSelectionOptions(options: readonly SelectionOption[]): NormalizedOption[] {
  const seen = new Set<string>();
  const result: NormalizedOption[] = [];
  for (const option of options) {
    const value = option.value.trim();
    if (value === "" || seen.has(value)) continue;
    seen.add(value);
    result.push({ value, label: option.label ?? value, isCustom: Boolean(option.isCustom) });
  }
  return result;
}

function Item({ option }: { option: NormalizedOption }) {
  return (
    <SelectPrimitive.Item
      value={option.value}
      className="relative flex select-none items-center rounded-md py-1.5 pl-2 pr-8 text-sm outline-none data-[highlighted]:bg-accent"
    >
      <SelectPrimitive.ItemText>{option.label}</SelectPrimitive.ItemText>
      <SelectPrimitive.ItemIndicator className="absolute right-2">
        <Check className="size-4" />
      </SelectPrimitive.ItemIndicator>
    </SelectPrimitive.Item>
  );
}

export function Selection({ selected, onChange, options, placeholder, isLoading, disabled, className }: SelectionProps) {
  const normalized = normalizeSelectionOptions(options);
  const custom = normalized.filter((o) => o.isCustom);
  const builtIn = normalized.filter((o) => !o.isCustom);
  const current = selected?.trim() ?? "";
  const value = normalized.some((o) => o.value === current) ? current : "";

  return (
    <SelectPrimitive.Root value={value} onValueChange={onChange} disabled={disabled || isLoading}>
      <SelectPrimitive.Trigger
        data-slot="select-trigger"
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
