// Microphone and system-audio output device choice. The lists are the core's
// endpoints; the choice lives in the app context and local storage.
import { useCallback, useEffect, useRef, useState } from "react";
import * as SelectPrimitive from "@radix-ui/react-select";
import { Check, ChevronDown, RefreshCw } from "lucide-react";
import { useApp } from "@/app/context/AppProvider";
import { PageHeader } from "@/app/layout/PageLayout";
import { Button } from "@/components/ui/button";
import { STORAGE_KEYS } from "@/lib/settings/keys";
import type { SelectedAudioDevices } from "@/lib/settings/preferences";
import { safeLocalStorage } from "@/lib/settings/safe-storage";
import { cn } from "@/lib/utils";
import { invoke } from "@/lib/core";

export interface AudioDevice {
  id: string;
  name: string;
  is_default: boolean;
}

type DeviceKind = "input" | "output";

/** How long the "changed" confirmation stays after a choice. */
export const DEVICE_CHANGED_MARK_MS = 3000;

function toDevices(answer: unknown): AudioDevice[] {
  if (!Array.isArray(answer)) return [];
  return answer.map((d: Partial<AudioDevice> | null) => ({
    id: typeof d?.id === "string" ? d.id : "",
    name: typeof d?.name === "string" ? d.name : "",
    is_default: d?.is_default === true,
  }));
}

/** Keeps the selected device when it is listed, else the default one, else the first. */
function pickDevice(list: readonly AudioDevice[], selected: { id: string; name: string }): { id: string; name: string } {
  const listed = list.find((d) => d.id === selected.id);
  if (listed) return { id: selected.id, name: selected.name };
  const fallback = list.find((d) => d.is_default) ?? list[0];
  return { id: fallback?.id ?? "", name: fallback?.name ?? "" };
}

function storeSelection(selection: SelectedAudioDevices): void {
  safeLocalStorage.setItem(STORAGE_KEYS.SELECTED_AUDIO_DEVICES, JSON.stringify(selection));
}

interface DeviceTexts {
  title: string;
  description: string;
  loading: string;
  empty: string;
  choose: string;
  refreshTitle: string;
  changed: string;
  emptyHint: string;
  emptyHintMore: string;
  tip: string;
  label: string;
}

const MICROPHONE_TEXTS: DeviceTexts = {
  title: "Microphone",
  description:
    "Select your microphone for voice input and speech-to-text. If issues occur, adjust your system's default microphone in OS settings.",
  loading: "Loading microphones...",
  empty: "No microphones found",
  choose: "Select a microphone",
  refreshTitle: "Refresh microphone list",
  changed: "✓ Microphone changed successfully!",
  emptyHint: "⚠️ Click the refresh button to load your microphone devices.",
  emptyHintMore: "If this doesn't work, try changing your default microphone in your system settings.",
  tip: "When you select a microphone, the app will immediately switch to that device. You can verify by hovering over the microphone button in the main interface - it will show the active device name.",
  label: "Microphone",
};

const OUTPUT_TEXTS: DeviceTexts = {
  title: "System Audio",
  description:
    "Select the output device to capture system sounds and application audio. If issues occur, set the correct default output in OS settings.",
  loading: "Loading output devices...",
  empty: "No output devices found",
  choose: "Select an output device",
  refreshTitle: "Refresh output device list",
  changed: "✓ Output device changed successfully!",
  emptyHint: "⚠️ Click the refresh button to load your system audio devices.",
  emptyHintMore: "If this doesn't work, try changing your default system audio output in your system settings.",
  tip: "System audio capture allows you to record audio playing through your speakers or headphones. This is useful for capturing conversation audio or system sounds along with your voice.",
  label: "System audio output",
};

function deviceLabel(device: AudioDevice): string {
  return device.is_default ? `${device.name} (Default)` : device.name;
}

interface DeviceSectionProps {
  kind: DeviceKind;
  texts: DeviceTexts;
  devices: readonly AudioDevice[];
  selected: { id: string; name: string };
  loading: boolean;
  changed: boolean;
  onChoose: (kind: DeviceKind, id: string) => void;
  onRefresh: () => void;
}

function DeviceSection({ kind, texts, devices, selected, loading, changed, onChoose, onRefresh }: DeviceSectionProps) {
  const listed = devices.find((d) => d.id === selected.id);
  let face: string;
  if (loading) face = texts.loading;
  else if (devices.length === 0) face = texts.empty;
  else face = listed && listed.name !== "" ? deviceLabel(listed) : texts.choose;
  // The select library reserves the empty value for "nothing chosen".
  const choosable = devices.filter((d) => d.id !== "");

  return (
    <div className="flex flex-col gap-3" data-testid={`audio-${kind}-section`}>
      <PageHeader title={texts.title} description={texts.description} />
      <div className="flex items-center gap-2">
        <SelectPrimitive.Root
          value={listed ? listed.id : ""}
          onValueChange={(id) => onChoose(kind, id)}
          disabled={loading || devices.length === 0}
        >
          <SelectPrimitive.Trigger
            aria-label={texts.label}
            data-slot="select-trigger"
            className="flex h-9 w-full min-w-0 items-center justify-between gap-2 rounded-md border border-input bg-transparent px-3 text-sm disabled:opacity-50"
          >
            <span className="truncate">
              <SelectPrimitive.Value placeholder={face}>{face}</SelectPrimitive.Value>
            </span>
            <SelectPrimitive.Icon>
              <ChevronDown className="size-4 opacity-50" />
            </SelectPrimitive.Icon>
          </SelectPrimitive.Trigger>
          <SelectPrimitive.Portal>
            <SelectPrimitive.Content
              data-slot="popover-content"
              position="popper"
              sideOffset={4}
              className="relative z-50 max-h-80 min-w-[var(--radix-select-trigger-width)] overflow-hidden rounded-xl border border-border text-popover-foreground shadow-md"
            >
              <SelectPrimitive.Viewport className="p-1">
                {choosable.map((device) => (
                  <SelectPrimitive.Item
                    key={device.id}
                    value={device.id}
                    className="relative flex select-none items-center rounded-md py-1.5 pl-2 pr-8 text-sm outline-none data-[highlighted]:bg-accent"
                  >
                    <SelectPrimitive.ItemText>{deviceLabel(device)}</SelectPrimitive.ItemText>
                    <SelectPrimitive.ItemIndicator className="absolute right-2">
                      <Check className="size-4" />
                    </SelectPrimitive.ItemIndicator>
                  </SelectPrimitive.Item>
                ))}
              </SelectPrimitive.Viewport>
            </SelectPrimitive.Content>
          </SelectPrimitive.Portal>
        </SelectPrimitive.Root>
        <Button
          variant="outline"
          size="icon"
          title={texts.refreshTitle}
          aria-label={texts.refreshTitle}
          disabled={loading}
          onClick={onRefresh}
        >
          <RefreshCw className={cn(loading && "animate-spin")} />
        </Button>
      </div>
      {changed && (
        <div className="text-sm text-green-600" role="status">
          <p>{texts.changed}</p>
          <p>Using: {selected.name || "Unknown device"}</p>
        </div>
      )}
      {!loading && devices.length === 0 && (
        <div className="text-sm text-amber-600">
          <p>{texts.emptyHint}</p>
          <p>{texts.emptyHintMore}</p>
        </div>
      )}
      <p className="text-xs text-muted-foreground">
        💡 <strong>Tip:</strong> {texts.tip}
      </p>
    </div>
  );
}

export function AudioSelection() {
  const { selectedAudioDevices, setSelectedAudioDevices } = useApp();
  const [loading, setLoading] = useState(false);
  const [changed, setChanged] = useState<Record<DeviceKind, boolean>>({ input: false, output: false });
  const [devices, setDevices] = useState<Record<DeviceKind, AudioDevice[]>>({ input: [], output: [] });

  // Loads finish after an await; they must see the selection as it is then.
  const selectionRef = useRef(selectedAudioDevices);
  selectionRef.current = selectedAudioDevices;
  const devicesRef = useRef(devices);
  devicesRef.current = devices;
  const live = useRef(true);
  const timers = useRef<Record<DeviceKind, ReturnType<typeof setTimeout> | undefined>>({
    input: undefined,
    output: undefined,
  });

  useEffect(() => {
    live.current = true;
    const pending = timers.current;
    return () => {
      live.current = false;
      clearTimeout(pending.input);
      clearTimeout(pending.output);
    };
  }, []);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const [inputs, outputs] = await Promise.all([
        invoke<unknown>("get_input_devices"),
        invoke<unknown>("get_output_devices"),
      ]);
      if (!live.current) return;
      const lists = { input: toDevices(inputs), output: toDevices(outputs) };
      setDevices(lists);
      const current = selectionRef.current;
      const inputListed = lists.input.some((d) => d.id === current.input.id);
      const outputListed = lists.output.some((d) => d.id === current.output.id);
      if (!inputListed || !outputListed) {
        const next: SelectedAudioDevices = {
          input: pickDevice(lists.input, current.input),
          output: pickDevice(lists.output, current.output),
        };
        selectionRef.current = next;
        setSelectedAudioDevices(next);
        storeSelection(next);
      }
    } catch (error) {
      console.error("Error loading audio devices:", error);
    } finally {
      if (live.current) setLoading(false);
    }
  }, [setSelectedAudioDevices]);

  useEffect(() => {
    void load();
  }, [load]);

  const choose = useCallback(
    (kind: DeviceKind, id: string) => {
      const device = devicesRef.current[kind].find((d) => d.id === id);
      if (!device) return;
      const next: SelectedAudioDevices = { ...selectionRef.current, [kind]: { id: device.id, name: device.name } };
      selectionRef.current = next;
      setSelectedAudioDevices(next);
      storeSelection(next);
      setChanged((marks) => ({ ...marks, [kind]: true }));
      clearTimeout(timers.current[kind]);
      timers.current[kind] = setTimeout(() => {
        if (live.current) setChanged((marks) => ({ ...marks, [kind]: false }));
      }, DEVICE_CHANGED_MARK_MS);
    },
    [setSelectedAudioDevices],
  );

  const refresh = useCallback(() => void load(), [load]);

  return (
    <div className="flex flex-col gap-8">
      <DeviceSection
        kind="input"
        texts={MICROPHONE_TEXTS}
        devices={devices.input}
        selected={selectedAudioDevices.input}
        loading={loading}
        changed={changed.input}
        onChoose={choose}
        onRefresh={refresh}
      />
      <DeviceSection
        kind="output"
        texts={OUTPUT_TEXTS}
        devices={devices.output}
        selected={selectedAudioDevices.output}
        loading={loading}
        changed={changed.output}
        onChoose={choose}
        onRefresh={refresh}
      />
    </div>
  );
}
