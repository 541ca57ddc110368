import { EyeOff, TriangleAlert } from "lucide-react";
import { useApp } from "@/app/context/AppProvider";
import { Button } from "@/components/ui/button";
import { getPlatform } from "@/lib/platform";
import { APP_NAME } from "@/lib/prompts";
import { cn } from "@/lib/utils";

/** Where the system cannot hide a window from screen capture, the card says so instead of offering the switch. */
export const CAPTURE_PROTECTION_UNAVAILABLE =
  "This system cannot hide windows from screen capture, so stealth mode is not available here.";

/**
 * Whether the overlay is hidden from screen shares, with the switch to change
 * it. Where windows cannot be hidden from capture (Linux), it always shows
 * the warning and says why, whatever the stored preference.
 */
export function StealthStatusCard() {
  const { stealthModeEnabled, setStealthModeEnabled, stealthRefusal } = useApp();
  const protectionUnavailable = getPlatform() === "linux" || Boolean(stealthRefusal?.unsupported);

  if (stealthModeEnabled && !protectionUnavailable) {
    return (
      <section className="qv-callout flex items-start gap-3" data-slot="stealth-card" data-state="on">
        <EyeOff className="mt-0.5 size-5 shrink-0 text-qv-blue" aria-hidden="true" />
        <div className="flex min-w-0 flex-1 flex-col gap-1">
          <h2 className="font-semibold">Stealth mode is on</h2>
          <p className="text-sm text-muted-foreground">
            The overlay is invisible in screen shares and recordings — Zoom, Meet, and Teams can't see it. Only you can.
          </p>
        </div>
        <Button variant="outline" size="sm" onClick={() => void setStealthModeEnabled(false)}>
          Turn off stealth
        </Button>
      </section>
    );
  }
  return (
    <section
      role="alert"
      className={cn("qv-callout flex items-start gap-3 border-[#fa3d1d40] bg-[#fa3d1d0f]")}
      data-slot="stealth-card"
      data-state="off"
    >
      <TriangleAlert className="mt-0.5 size-5 shrink-0 text-qv-error" aria-hidden="true" />
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <h2 className="font-semibold">Stealth mode is off — the overlay is visible to others</h2>
        <p className="text-sm text-muted-foreground">
          Anyone you share your screen with can see {APP_NAME} right now. Turn stealth back on before your interview.
        </p>
        {protectionUnavailable && <p className="text-sm text-muted-foreground">{CAPTURE_PROTECTION_UNAVAILABLE}</p>}
        {/* A refused "Turn stealth on" says why instead of only snapping back. */}
        {!protectionUnavailable && stealthRefusal && (
          <p className="text-sm font-medium text-qv-error" data-testid="stealth-refusal">
            {stealthRefusal.message}
          </p>
        )}
      </div>
      {!protectionUnavailable && (
        <Button size="sm" onClick={() => void setStealthModeEnabled(true)}>
          Turn stealth on
        </Button>
      )}
    </section>
  );
}
