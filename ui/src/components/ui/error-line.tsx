import { cn } from "@/lib/utils";

/** One line saying what went wrong, under the form or panel that caused it; nothing without a message. */
export function ErrorLine({ message, className, slot }: { message: string | null | undefined; className?: string; slot?: string }) {
  if (!message) return null;
  return (
    <p role="alert" className={cn("text-sm text-qv-error", className)} data-slot={slot}>
      {message}
    </p>
  );
}
