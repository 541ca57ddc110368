/** Asking for system audio access before interview mode can start. */
import { useEffect, useRef, useState } from "react";
import {
  PERMISSION_MESSAGES,
  PERMISSION_SETTINGS_LABELS,
  checkSystemAudioPermissionStatus,
  ensurePermission,
  openPermissionSettings,
} from "@/features/audio/permissions";
import { trackPermissions } from "@/lib/analytics";
import { APP_NAME } from "@/lib/prompts";

type FlowState = "checking" | "granted" | "requesting" | "denied";
export const PERMISSION_FLOW_POLL_MS = 1000;
export const PERMISSION_FLOW_ATTEMPTS = 20;

export function PermissionFlow({ onPermissionGranted, onPermissionDenied }: { onPermissionGranted: () => void; onPermissionDenied?: () => void }) {
  const [state, setState] = useState<FlowState>("checking");
  const [count, setCount] = useState(0);
  const [manualOpen, setManualOpen] = useState(false);
  const poll = useRef<ReturnType<typeof setInterval> | null>(null);
  const grantTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const callbacks = useRef({ onPermissionGranted, onPermissionDenied });
  callbacks.current = { onPermissionGranted, onPermissionDenied };
  const alive = useRef(true);

  const stopPoll = () => {
    if (poll.current) clearInterval(poll.current);
    poll.current = null;
  };
  const granted = () => {
    stopPoll();
    setState("granted");
    if (grantTimer.current) clearTimeout(grantTimer.current);
    grantTimer.current = setTimeout(() => callbacks.current.onPermissionGranted(), 500);
  };
  const denied = () => {
    setState("denied");
    callbacks.current.onPermissionDenied?.();
  };

  const check = async () => {
    setState("checking");
    try {
      const ok = await checkSystemAudioPermissionStatus();
      if (!alive.current) return;
      void trackPermissions("system_audio", ok);
      if (ok) granted();
      else denied();
    } catch (error) {
      console.error("Permission check failed:", error);
      if (alive.current) denied();
    }
  };

  useEffect(() => {
    alive.current = true;
    void check();
    return () => {
      alive.current = false;
      stopPoll();
      if (grantTimer.current) clearTimeout(grantTimer.current);
    };
    // The check runs once at mount.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const grant = async () => {
    setState("requesting");
    setCount(0);
    try {
      await ensurePermission("system_audio");
    } catch (error) {
      console.error("Permission request failed:", error);
      if (alive.current) denied();
      return;
    }
    if (!alive.current) return;
    stopPoll();
    let ticks = 0;
    poll.current = setInterval(() => {
      ticks += 1;
      const tick = ticks;
      setCount(tick);
      checkSystemAudioPermissionStatus()
        .then((ok) => {
          if (!alive.current || !poll.current) return;
          if (ok) granted();
          else if (tick >= PERMISSION_FLOW_ATTEMPTS) {
            stopPoll();
            denied();
          }
        })
        .catch((error: unknown) => console.error("Permission poll failed:", error));
    }, PERMISSION_FLOW_POLL_MS);
  };

  const views: Record<FlowState, { title: string; text: string }> = {
    checking: { title: "Checking Permissions", text: "Verifying system audio access..." },
    granted: { title: "Permission Granted", text: "Starting capture..." },
    requesting: { title: "Waiting for Permission", text: `Enable ${APP_NAME} in System Settings (${count}/20)` },
    denied: { title: "Permission Required", text: PERMISSION_MESSAGES.system_audio },
  };
  return (
    <div className="flex flex-col gap-2 rounded-lg border border-border p-3 text-xs" data-permission-state={state}>
      <p className="font-semibold">{views[state].title}</p>
      <p>{views[state].text}</p>
      {state === "requesting" ? (
        <button type="button" className="self-start rounded-full border border-border px-2 py-0.5" onClick={() => void check()}>
          Check Now
        </button>
      ) : null}
      {state === "denied" ? (
        <>
          <div className="flex gap-2">
            <button type="button" className="rounded-full bg-qv-blue px-2 py-0.5 text-white" onClick={() => void grant()}>
              Grant Permission
            </button>
            <button
              type="button"
              className="rounded-full border border-border px-2 py-0.5"
              onClick={() => openPermissionSettings("system_audio").catch((error: unknown) => console.error("Failed to open settings:", error))}
            >
              {PERMISSION_SETTINGS_LABELS.system_audio}
            </button>
          </div>
          <button type="button" aria-expanded={manualOpen} className="self-start underline" onClick={() => setManualOpen(!manualOpen)}>
            Manual setup
          </button>
          {manualOpen ? (
            <ol className="list-decimal pl-4">
              <li>Open System Settings</li>
              <li>Go to Privacy &amp; Security</li>
              <li>Select Screen &amp; System Audio Recording</li>
              <li>Enable {APP_NAME}</li>
            </ol>
          ) : null}
        </>
      ) : null}
    </div>
  );
}
