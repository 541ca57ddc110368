/** A titled section of the panel that opens and closes. */
import { useState } from "react";
import { ChevronDown, ChevronUp } from "lucide-react";

export function Collapsible({ title, children, defaultOpen = false }: { title: string; children: React.ReactNode; defaultOpen?: boolean }) {
  const [open, setOpen] = useState(defaultOpen);
  return (
    <section className="rounded-lg border border-border text-xs">
      <button type="button" aria-expanded={open} className="flex w-full items-center justify-between px-2 py-1.5 font-medium" onClick={() => setOpen(!open)}>
        {title}
        {open ? <ChevronUp className="size-3.5" /> : <ChevronDown className="size-3.5" />}
      </button>
      {open ? <div className="flex flex-col gap-3 px-2 pb-2">{children}</div> : null}
    </section>
  );
}
