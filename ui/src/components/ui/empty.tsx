import type { ReactNode } from "react";
import { LoaderCircle } from "lucide-react";
import { cn } from "@/lib/utils";

export interface EmptyProps {
  icon?: ReactNode;
  title: string;
  description?: string;
  isLoading?: boolean;
  className?: string;
}

/** The empty state of a page or list; a centred spinner while its content loads. */
export function Empty({ icon, title, description, isLoading = false, className }: EmptyProps) {
  if (isLoading) {
    return (
      <div role="status" aria-label="Loading" className={cn("flex items-center justify-center py-12", className)}>
        <LoaderCircle className="size-6 animate-spin text-muted-foreground" aria-hidden="true" />
      </div>
    );
  }
  return (
    <div data-slot="empty" className={cn("qv-empty-state flex flex-col items-center gap-2", className)}>
      {icon && <div className="text-qv-slate [&_svg]:size-8">{icon}</div>}
      <div className="font-medium text-qv-ink">{title}</div>
      {description && <p className="max-w-md text-sm text-muted-foreground">{description}</p>}
    </div>
  );
}
