/** Which pointer the overlay shows. */
import { Hand, MousePointer, MousePointer2, TextCursor } from "lucide-react";
import { useApp } from "@/app/context/AppProvider";
import { Selection, type SelectionOption } from "@/components/ui";
import { getPlatform } from "@/lib/platform";
import type { CursorType } from "@/lib/settings/customizable";

function cursorOptions(linux: boolean): SelectionOption[] {
  return [
    {
      value: "invisible",
      label: "Invisible",
      icon: <MousePointer2 className="size-4" aria-hidden="true" />,
      ...(linux ? { disabled: true, note: "Not supported on Linux" } : {}),
    },
    { value: "default", label: "Default", icon: <MousePointer className="size-4" aria-hidden="true" /> },
    {
      value: "auto",
      label: "Auto",
      icon: (
        <span className="flex gap-1" aria-hidden="true">
          <MousePointer className="size-4" />
          <TextCursor className="size-4" />
          <Hand className="size-4" />
        </span>
      ),
    },
  ];
}

export function CursorSetting() {
  const { customizable, setCursorType } = useApp();
  return (
    <section aria-label="Cursor" className="flex flex-col gap-3">
      <div>
        <h2 className="font-semibold">Cursor</h2>
        <p className="text-sm text-muted-foreground">Control quorvel cursor visibility</p>
      </div>
      <Selection
        aria-label="Cursor type"
        className="max-w-sm"
        placeholder="Select a cursor type"
        selected={customizable.cursor.type}
        options={cursorOptions(getPlatform() === "linux")}
        onChange={(value) => setCursorType(value as CursorType)}
      />
    </section>
  );
}
