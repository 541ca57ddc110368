/** The shortcuts page's state: the actions, their bindings, the edited action, messages, and sending to the core. */
import { useCallback, useState } from "react";
import { errorText, invoke } from "@/lib/core";
import {
  checkShortcutConflicts,
  getAllShortcutActions,
  getPlatformDefaultKey,
  getShortcutsConfig,
  resetShortcutsToDefaults,
  updateShortcutBinding,
  type ShortcutAction,
  type ShortcutBinding,
} from "@/lib/settings/shortcuts";

export function useShortcutBindings() {
  const [actions, setActions] = useState<ShortcutAction[]>(() => getAllShortcutActions(true));
  const [bindings, setBindings] = useState<Record<string, ShortcutBinding>>(() => getShortcutsConfig().bindings);
  const [editing, setEditing] = useState<string | null>(null);
  const [messages, setMessages] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);

  /** The binding a card shows: the stored one, or the platform default (enabled). */
  const bindingOf = useCallback(
    (action: ShortcutAction): ShortcutBinding =>
      bindings[action.id] ?? { action: action.id, key: getPlatformDefaultKey(action), enabled: true },
    [bindings],
  );

  // The configuration always goes whole; what the core refuses stays stored and is reported.
  const send = useCallback(async (next: Record<string, ShortcutBinding>) => {
    setBusy(true);
    try {
      await invoke("update_shortcuts", { config: { bindings: next } });
    } catch (failure) {
      console.error("Failed to apply shortcuts:", failure);
      setMessages([`Failed to apply shortcuts: ${errorText(failure)}`]);
    } finally {
      setBusy(false);
    }
  }, []);

  const toggle = useCallback(
    async (action: ShortcutAction, enabled: boolean) => {
      const current = bindings[action.id];
      if (!current) return;
      const next = { ...bindings, [action.id]: { ...current, enabled } };
      setBindings(next);
      updateShortcutBinding(action.id, current.key, enabled);
      await send(next);
    },
    [bindings, send],
  );

  const accept = useCallback(
    async (action: ShortcutAction, key: string) => {
      const conflict = checkShortcutConflicts(key, action.id);
      if (conflict) {
        const names = conflict.actions.map((id) => actions.find((a) => a.id === id)?.name ?? id);
        setMessages([`Shortcut "${key}" is already used by: ${names.join(", ")}`]);
        return;
      }
      const base = bindings[action.id] ?? { action: action.id, key: "", enabled: true };
      const binding = { ...base, key };
      const next = { ...bindings, [action.id]: binding };
      setBindings(next);
      updateShortcutBinding(action.id, key, binding.enabled);
      setEditing(null);
      setMessages([]);
      await send(next);
    },
    [actions, bindings, send],
  );

  const reset = useCallback(async () => {
    setBusy(true);
    const defaults = resetShortcutsToDefaults();
    setMessages([]);
    setEditing(null);
    await send(defaults.bindings);
    setBindings(defaults.bindings);
    setActions(getAllShortcutActions(true));
  }, [send]);

  const startEditing = useCallback((id: string) => {
    setEditing(id);
    setMessages([]);
  }, []);

  const cancelEditing = useCallback(() => {
    setEditing(null);
    setMessages([]);
  }, []);

  return { actions, bindingOf, editing, messages, busy, toggle, accept, reset, startEditing, cancelEditing };
}
