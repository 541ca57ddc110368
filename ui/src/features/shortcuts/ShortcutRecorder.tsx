/** Records one key combination for an action; the page decides whether to take it. */
import { useEffect, useRef, useState } from "react";
import { TipButton } from "@/components/ui/tip-button";
import { invoke } from "@/lib/core";
import { getPlatform } from "@/lib/platform";
import { formatShortcutKeyForDisplay, validateShortcutKey } from "@/lib/settings/shortcuts";
import { MOVE_WINDOW_ACTION, recordKeyDown, requiredParts } from "./recorder";

export function ShortcutRecorder({
  action,
  disabled,
  onSave,
  onCancel,
}: {
  action: string;
  disabled: boolean;
  onSave: (key: string) => void;
  onCancel: () => void;
}) {
  const [parts, setParts] = useState<string[]>([]);
  const [message, setMessage] = useState<string | null>(null);
  const field = useRef<HTMLDivElement | null>(null);
  const moving = action === MOVE_WINDOW_ACTION;
  const enough = parts.length >= requiredParts(action);

  useEffect(() => {
    field.current?.focus();
    const platform = getPlatform();
    // Capturing on the window: the recorder sees every key before any other control does.
    const onKeyDown = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      const recorded = recordKeyDown(event, action, platform);
      if ("message" in recorded) {
        setMessage(recorded.message);
      } else {
        setParts(recorded.parts);
        setMessage(null);
      }
    };
    const onKeyUp = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
    };
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("keyup", onKeyUp, true);
    return () => {
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("keyup", onKeyUp, true);
    };
  }, [action]);

  const save = async () => {
    if (!enough) {
      setMessage(moving ? "Move Window needs at least one modifier" : "Shortcut must have at least one modifier and one key");
      return;
    }
    const key = parts.join("+");
    if (!moving) {
      if (!validateShortcutKey(key)) {
        setMessage("Invalid shortcut combination");
        return;
      }
      try {
        if (!(await invoke<boolean>("validate_shortcut_key", { key }))) {
          setMessage("This shortcut combination is not supported");
          return;
        }
      } catch {
        setMessage("Failed to validate shortcut");
        return;
      }
    }
    onSave(key);
  };

  const captured = parts.length > 0 ? formatShortcutKeyForDisplay(parts.join("+")) : "Waiting for keys...";
  return (
    <div className="flex flex-col gap-2">
      <div
        ref={field}
        tabIndex={-1}
        role="textbox"
        aria-readonly="true"
        aria-label="Recorded shortcut"
        data-testid="shortcut-recorder"
        className="rounded-md border border-dashed border-qv-blue px-3 py-2 font-mono text-sm outline-none"
      >
        {`⌨️ ${captured}`}
      </div>
      <div className="flex gap-2">
        <TipButton tip="Save shortcut" size="sm" disabled={disabled || !enough} onClick={() => void save()}>
          Save
        </TipButton>
        <TipButton tip="Cancel" variant="outline" size="sm" disabled={disabled} onClick={onCancel}>
          Cancel
        </TipButton>
      </div>
      {message ? (
        <p role="alert" className="text-xs text-destructive">
          {message}
        </p>
      ) : (
        <p className="text-xs text-muted-foreground">
          {moving ? "Press modifier keys (e.g., Cmd+Shift). Arrow keys work automatically." : "Press a key combination now (e.g., Cmd+Shift+K)"}
        </p>
      )}
      {enough && !message ? <p className="text-xs text-green-600">✓ Shortcut captured! Click "Save" to apply.</p> : null}
    </div>
  );
}
