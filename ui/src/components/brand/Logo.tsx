import { cn } from "@/lib/utils";

/** The product's mark: a rounded square with the spectrum stripe. */
export function LogoMark({ className }: { className?: string }) {
  return (
    <svg viewBox="0 0 32 32" className={cn("size-6 shrink-0", className)} aria-hidden="true">
      <defs>
        <linearGradient id="qv-logo-spectrum" x1="0" x2="1" y1="0" y2="0">
          <stop offset="0" stopColor="#c679c4" />
          <stop offset="0.25" stopColor="#fa3d1d" />
          <stop offset="0.5" stopColor="#ffb005" />
          <stop offset="0.75" stopColor="#e1e1fe" />
          <stop offset="1" stopColor="#0358f7" />
        </linearGradient>
      </defs>
      <rect x="2" y="2" width="28" height="28" rx="8" fill="var(--qv-ink)" />
      <circle cx="16" cy="15" r="6.5" fill="none" stroke="var(--qv-snow)" strokeWidth="2.5" />
      <path d="M19.5 19 L23.5 23" stroke="var(--qv-snow)" strokeWidth="2.5" strokeLinecap="round" />
      <rect x="6" y="25.5" width="20" height="2" rx="1" fill="url(#qv-logo-spectrum)" />
    </svg>
  );
}

/** Mark and name. */
export function Wordmark({ className }: { className?: string }) {
  return (
    <span className={cn("inline-flex items-center gap-2 text-xl font-semibold text-qv-ink", className)}>
      <LogoMark className="size-8" />
      Quorvel
    </span>
  );
}
