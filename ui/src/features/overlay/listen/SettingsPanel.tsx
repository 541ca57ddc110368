/** The panel's settings: recording sensitivity, transparency and the interview's context. */
import { memo } from "react";
import { useTheme } from "@/app/theme/ThemeProvider";
import type { VadConfig } from "@/features/interview/interviewState";
import { Slider, Switch, Textarea } from "@/components/ui/primitives";
import { invoke } from "@/lib/core";
import { BUILT_IN_SYSTEM_PROMPTS } from "@/lib/prompts";
import { cn } from "@/lib/utils";
import { bindOverlayKeyboardFocusHandlers } from "../keyboard";
import { Collapsible } from "./Collapsible";
import {
  CUSTOM_SENSITIVITY_TEXT,
  SENSITIVITY_PRESETS,
  matchSensitivityPreset,
  maxDurationMinutes,
  maxDurationText,
  resetVadConfig,
  silenceDurationText,
} from "./panelLogic";

/** Templates offered for the custom interview context. */
export const PROMPT_TEMPLATES: readonly { name: string; prompt: string }[] = BUILT_IN_SYSTEM_PROMPTS;

function SliderRow({
  label,
  caption,
  value,
  shown,
  min,
  max,
  step,
  onChange,
}: {
  label: string;
  caption?: string;
  value: number;
  shown: string;
  min: number;
  max: number;
  step: number;
  onChange: (value: number) => void;
}) {
  return (
    <div className="flex flex-col gap-1">
      <div className="flex justify-between">
        <span className="font-medium">{label}</span>
        <span>{shown}</span>
      </div>
      {caption ? <span className="text-muted-foreground">{caption}</span> : null}
      <Slider aria-label={label} value={[value]} min={min} max={max} step={step} onValueChange={([v]) => v !== undefined && onChange(v)} />
    </div>
  );
}

export const SettingsPanel = memo(function SettingsPanel({
  vadConfig,
  onUpdateVadConfig,
  useSystemPrompt,
  setUseSystemPrompt,
  contextContent,
  setContextContent,
}: {
  vadConfig: VadConfig;
  onUpdateVadConfig: (config: VadConfig) => void;
  useSystemPrompt: boolean;
  setUseSystemPrompt: (on: boolean) => void;
  contextContent: string;
  setContextContent: (text: string) => void;
}) {
  const { transparency, onSetTransparency } = useTheme();
  const auto = vadConfig.enabled;
  const preset = matchSensitivityPreset(vadConfig);
  const set = (patch: Partial<VadConfig>) => onUpdateVadConfig({ ...vadConfig, ...patch });
  const textareaHandlers = bindOverlayKeyboardFocusHandlers<HTMLTextAreaElement>();
  return (
    <Collapsible title="Settings">
      <div className="flex flex-col gap-1.5">
        <span className="font-semibold">Recording</span>
        {auto ? (
          <>
            <span className="font-medium">Speech Sensitivity</span>
            <div className="flex gap-1">
              {SENSITIVITY_PRESETS.map((p) => (
                <button
                  key={p.key}
                  type="button"
                  aria-pressed={preset?.key === p.key}
                  className={cn("rounded-full border border-border px-2 py-0.5", preset?.key === p.key && "bg-qv-blue text-white")}
                  onClick={() => set({ sensitivity_rms: p.sensitivity_rms, noise_gate_threshold: p.noise_gate_threshold })}
                >
                  {p.label}
                </button>
              ))}
            </div>
            <span className="text-muted-foreground">{preset ? preset.description : CUSTOM_SENSITIVITY_TEXT}</span>
          </>
        ) : (
          <SliderRow
            label="Max Recording Duration"
            value={maxDurationMinutes(vadConfig)}
            shown={maxDurationText(vadConfig)}
            min={1}
            max={3}
            step={0.5}
            onChange={(minutes) => set({ max_recording_duration_secs: Math.round(minutes * 60) })}
          />
        )}
      </div>
      <div className="flex flex-col gap-1.5">
        <span className="font-semibold">Display</span>
        <SliderRow
          label="Overlay transparency"
          caption="Higher values let you see through the overlay while interviewing."
          value={transparency}
          shown={`${transparency}%`}
          min={0}
          max={100}
          step={1}
          onChange={(v) => onSetTransparency(Math.round(v))}
        />
      </div>
      <div className="flex flex-col gap-1.5">
        <span className="font-semibold">AI Context</span>
        <label className="flex items-center gap-2">
          <Switch aria-label="Use System Prompt" checked={useSystemPrompt} onCheckedChange={setUseSystemPrompt} />
          Use System Prompt
        </label>
        <span className="text-muted-foreground">{useSystemPrompt ? "Using default prompt from settings" : "Using custom context below"}</span>
        {!useSystemPrompt ? (
          <>
            <select
              aria-label="Templates"
              value=""
              className="rounded border border-border bg-transparent px-1 py-0.5"
              onChange={(e) => {
                const chosen = PROMPT_TEMPLATES.find((t) => t.name === e.target.value);
                if (chosen) setContextContent(chosen.prompt);
              }}
            >
              <option value="">Templates</option>
              <optgroup label="Quick-fill a template">
                {PROMPT_TEMPLATES.map((t) => (
                  <option key={t.name} value={t.name}>
                    {t.name}
                  </option>
                ))}
              </optgroup>
            </select>
            <Textarea
              placeholder="Enter custom system prompt and context..."
              value={contextContent}
              onChange={(e) => setContextContent(e.target.value)}
              {...textareaHandlers}
            />
          </>
        ) : null}
      </div>
      <Collapsible title="Advanced Settings">
        {auto ? (
          <>
            <SliderRow
              label="Speech Sensitivity (Raw)"
              value={vadConfig.sensitivity_rms * 1000}
              shown={(vadConfig.sensitivity_rms * 1000).toFixed(1)}
              min={1}
              max={20}
              step={0.5}
              onChange={(v) => set({ sensitivity_rms: v / 1000 })}
            />
            <SliderRow
              label="Silence Duration"
              caption="How long to wait after speech stops"
              value={vadConfig.silence_chunks}
              shown={silenceDurationText(vadConfig)}
              min={20}
              max={180}
              step={1}
              onChange={(v) => set({ silence_chunks: Math.round(v) })}
            />
          </>
        ) : null}
        <SliderRow
          label="Noise Gate"
          caption="Filters background noise"
          value={vadConfig.noise_gate_threshold * 1000}
          shown={(vadConfig.noise_gate_threshold * 1000).toFixed(1)}
          min={0}
          max={10}
          step={0.1}
          onChange={(v) => set({ noise_gate_threshold: v / 1000 })}
        />
        <button type="button" className="self-start rounded-full border border-border px-2 py-0.5" onClick={() => onUpdateVadConfig(resetVadConfig(vadConfig))}>
          Reset to Defaults
        </button>
      </Collapsible>
      <button
        type="button"
        className="self-start rounded-full border border-border px-2 py-0.5"
        onClick={() => invoke("open_dashboard").catch((error: unknown) => console.error("Failed to open dashboard:", error))}
      >
        Open dashboard
      </button>
    </Collapsible>
  );
});
