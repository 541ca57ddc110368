/** The one-line permission notice and the readiness checklist of interview permissions. */
import { useCallback, useEffect, useRef, useState } from "react";
import { Check, Loader2, ShieldAlert, X } from "lucide-react";
import { Button } from "@/components/ui/button";
import { cn } from "@/lib/utils";
import {
  PERMISSION_MESSAGES,
  PERMISSION_SETTINGS_LABELS,
  PERMISSION_TITLES,
  checkAllRequiredPermissions,
  ensurePermission,
  getInterviewOptionalPermissionKinds,
  getInterviewRequiredPermissionKinds,
  interviewPermissionsReady,
  openPermissionSettings,
  type PermissionKind,
  type PermissionStatuses,
} from "./permissions";
import { getPlatform } from "./sttCatalog";

export const POLL_MS = 2000;

export function PermissionNotice({
  message,
  settingsLabel = "Open Settings",
  onOpenSettings,
  className,
  compact = false,
}: {
  message: string;
  settingsLabel?: string;
  onOpenSettings?: () => void;
  className?: string;
  compact?: boolean;
}) {
  return (
    <div role="status" className={cn("flex items-start gap-2 rounded-lg border border-amber-500/40 p-2", compact ? "text-[11px]" : "text-xs", className)}>
      <ShieldAlert className={cn("shrink-0 text-amber-500", compact ? "size-3.5" : "size-4")} aria-hidden="true" />
      <div className="flex min-w-0 flex-1 flex-col gap-1.5">
        <p>{message}</p>
        {onOpenSettings ? (
          <Button variant="outline" size="sm" className={cn("self-start", compact && "h-6 px-2 text-[11px]")} onClick={onOpenSettings}>
            {settingsLabel}
          </Button>
        ) : null}
      </div>
    </div>
  );
}

const NO_STATUSES: PermissionStatuses = { screen_capture: false, system_audio: false, microphone: false };

export function InterviewPermissionChecklist() {
  const platform = getPlatform();
  const [statuses, setStatuses] = useState<PermissionStatuses>(NO_STATUSES);
  const [loading, setLoading] = useState(true);
  const [busy, setBusy] = useState<PermissionKind | null>(null);
  const mounted = useRef(true);
  const shown = platform === "macos" || platform === "windows";

  const refresh = useCallback(async () => {
    try {
      const next = await checkAllRequiredPermissions(platform);
      if (!mounted.current) return;
      setStatuses(next);
    } catch (error) {
      console.error("Permission check failed:", error);
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, [platform]);

  useEffect(() => {
    mounted.current = true;
    if (!shown) return;
    void refresh();
    const timer = setInterval(() => void refresh(), POLL_MS);
    return () => {
      mounted.current = false;
      clearInterval(timer);
    };
  }, [refresh, shown]);

  if (!shown) return null;
  const required = getInterviewRequiredPermissionKinds(platform);
  const optional = getInterviewOptionalPermissionKinds(platform);
  const granted = required.filter((kind) => statuses[kind]).length;
  const ready = interviewPermissionsReady(platform, statuses);

  const grant = async (kind: PermissionKind) => {
    setBusy(kind);
    try {
      await ensurePermission(kind, { openSettingsIfDenied: false });
    } catch (error) {
      console.error("Permission request failed:", error);
    } finally {
      if (mounted.current) setBusy(null);
      await refresh();
    }
  };

  const rows = [...required.map((kind) => ({ kind, required: true })), ...optional.map((kind) => ({ kind, required: false }))];
  return (
    <div className="flex flex-col gap-3 rounded-xl border border-border p-4 text-sm">
      <div>
        <p className="font-semibold">
          {platform === "macos" ? "macOS" : "Windows"} permissions ({granted}/{required.length} required)
        </p>
        <p className="text-xs text-muted-foreground">
          Grant these in the dashboard before you open the interview overlay. If System Settings already shows Quorvel as enabled, click Check again. If it still fails, quit Quorvel completely (Cmd+Q) and reopen — macOS sometimes needs a restart after toggling permissions.
        </p>
      </div>
      <ul className="flex flex-col gap-2">
        {rows.map(({ kind, required: isRequired }) => {
          const ok = statuses[kind];
          return (
            <li key={kind} className="flex items-start gap-2" data-permission={kind}>
              {loading ? (
                <Loader2 className="size-4 animate-spin" aria-label="Checking" />
              ) : ok ? (
                <Check className="size-4 text-green-600" aria-label="Granted" />
              ) : (
                <X className={cn("size-4", isRequired ? "text-amber-500" : "text-muted-foreground")} aria-label="Not granted" />
              )}
              <div className="flex min-w-0 flex-1 flex-col gap-1">
                <span className="font-medium">
                  {PERMISSION_TITLES[kind]}
                  {isRequired ? "" : " (optional)"}
                </span>
                <span className="text-xs text-muted-foreground">{PERMISSION_MESSAGES[kind]}</span>
                {!ok ? (
                  <div className="flex gap-2">
                    <Button size="sm" disabled={loading || busy === kind} onClick={() => void grant(kind)}>
                      {busy === kind ? "Opening…" : "Grant access"}
                    </Button>
                    <Button
                      size="sm"
                      variant="outline"
                      disabled={loading || busy === kind}
                      onClick={() => openPermissionSettings(kind).catch((error: unknown) => console.error("Failed to open settings:", error))}
                    >
                      {PERMISSION_SETTINGS_LABELS[kind]}
                    </Button>
                  </div>
                ) : null}
              </div>
            </li>
          );
        })}
      </ul>
      <div className="flex items-center gap-3">
        <Button size="sm" variant="outline" disabled={loading} onClick={() => void refresh()}>
          Check again
        </Button>
        <span className="text-xs text-muted-foreground">
          {ready ? "Required permissions look good — you can open the overlay for a live interview." : "Complete the required permissions above before going live."}
        </span>
      </div>
    </div>
  );
}
