/** Which pointer the overlay shows. */
import * as SelectPrimitive from "@radix-ui/react-select";
import { ChevronDown, Hand, MousePointer, MousePointer2, TextCursor } from "lucide-react";
import type { ReactNode } from "react";
import { useApp } from "@/app/context/AppProvider";
import { getPlatform } from "@/lib/platform";
import type { CursorType } from "@/lib/settings/customizable";

const CHOICES: readonly { value: CursorType; label: string; icons: ReactNode }[] = [
  { value: "invisible", label: "Invisible", icons: <MousePointer2 className="size-4" aria-hidden="true" /> },
  { value: "default", label: "Default", icons: <MousePointer className="size-4" aria-hidden="true" /> },
  {
    value: "auto",
    label: "Auto",
    icons: (
      <span className="flex gap-1" aria-hidden="true">
        <MousePointer className="size-4" />
        <TextCursor className="size-4" />
        <Hand className="size-4" />
      </span>
    ),
  },
];

export function CursorSetting() {
  const { customizable, setCursorType } = useApp();
  const linux = getPlatform() === "linux";
  return (
    <section aria-label="Cursor" className="flex flex-col gap-3">
      <div>
        <h2 className="font-semibold">Cursor</h2>
        <p className="text-sm text-muted-foreground">Control quorvel cursor visibility</p>
      </div>
      <SelectPrimitive.Root value={customizable.cursor.type} onValueChange={(value) => setCursorType(value as CursorType)}>
        <SelectPrimitive.Trigger
          aria-label="Cursor type"
          className="flex h-9 w-full max-w-sm items-center justify-between gap-2 rounded-md border border-input bg-transparent px-3 text-sm"
        >
          <SelectPrimitive.Value placeholder="Select a cursor type" />
          <SelectPrimitive.Icon>
            <ChevronDown className="size-4 opacity-50" />
          </SelectPrimitive.Icon>
        </SelectPrimitive.Trigger>
        <SelectPrimitive.Portal>
          <SelectPrimitive.Content
            position="popper"
            sideOffset={4}
            className="z-50 min-w-[var(--radix-select-trigger-width)] rounded-xl border border-border bg-background p-1 shadow-md"
          >
            <SelectPrimitive.Viewport>
              {CHOICES.map((choice) => {
                const unsupported = linux && choice.value === "invisible";
                return (
                  <SelectPrimitive.Item
                    key={choice.value}
                    value={choice.value}
                    disabled={unsupported}
                    className="flex select-none items-center gap-2 rounded-md px-2 py-1.5 text-sm outline-none data-[disabled]:opacity-50 data-[highlighted]:bg-accent"
                  >
                    {choice.icons}
                    <SelectPrimitive.ItemText>{choice.label}</SelectPrimitive.ItemText>
                    {unsupported ? <span className="ml-auto text-xs text-muted-foreground">Not supported on Linux</span> : null}
                  </SelectPrimitive.Item>
                );
              })}
            </SelectPrimitive.Viewport>
          </SelectPrimitive.Content>
        </SelectPrimitive.Portal>
      </SelectPrimitive.Root>
    </section>
  );
}
