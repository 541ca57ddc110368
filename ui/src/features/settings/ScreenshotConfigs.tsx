import type { ReactNode } from "react";
import { Camera, Crop, Hand, Zap } from "lucide-react";
import { Input } from "@/components/ui/primitives";
import { cn } from "@/lib/utils";
import type { ScreenshotConfig } from "@/lib/settings/preferences";

export interface ScreenshotConfigsProps {
  screenshotConfiguration: ScreenshotConfig;
  handleScreenshotModeChange: (mode: ScreenshotConfig["mode"]) => void;
  handleScreenshotPromptChange: (prompt: string) => void;
  handleScreenshotEnabledChange: (enabled: boolean) => void;
}

interface Choice<T> {
  value: T;
  label: string;
  icon: ReactNode;
}

/** Two or more buttons of which one is the current choice. */
function ChoiceGroup<T>({ label, choices, current, onChoose }: { label: string; choices: Choice<T>[]; current: T; onChoose: (value: T) => void }) {
  return (
    <div role="radiogroup" aria-label={label} className="inline-flex rounded-md border border-border p-0.5">
      {choices.map((choice) => {
        const active = choice.value === current;
        return (
          <button
            key={choice.label}
            type="button"
            role="radio"
            aria-checked={active}
            className={cn(
              "flex items-center gap-1.5 rounded px-3 py-1.5 text-sm",
              active ? "bg-accent font-medium" : "text-muted-foreground hover:bg-accent",
            )}
            onClick={() => onChoose(choice.value)}
          >
            {active ? choice.icon : null}
            {choice.label}
          </button>
        );
      })}
    </div>
  );
}

/** How screenshots are taken (one click or a selected region) and what happens to them. */
export function ScreenshotConfigs({
  screenshotConfiguration,
  handleScreenshotModeChange,
  handleScreenshotPromptChange,
  handleScreenshotEnabledChange,
}: ScreenshotConfigsProps) {
  const { enabled, mode, autoPrompt } = screenshotConfiguration;
  return (
    <div className="flex flex-col gap-6">
      <section className="flex flex-col gap-2">
        <h2 className="text-sm font-semibold">Capture Method</h2>
        <p className="text-xs text-muted-foreground">
          {enabled
            ? "Screenshot Mode: Quickly capture the entire screen with one click."
            : "Selection Mode: Click and drag to select a specific area to capture."}
        </p>
        <ChoiceGroup
          label="Capture Method"
          current={enabled}
          onChoose={handleScreenshotEnabledChange}
          choices={[
            { value: false, label: "Selection Mode", icon: <Crop className="size-4" aria-hidden="true" /> },
            { value: true, label: "Screenshot Mode", icon: <Camera className="size-4" aria-hidden="true" /> },
          ]}
        />
      </section>

      <section className="flex flex-col gap-2">
        <h2 className="text-sm font-semibold">Processing Mode</h2>
        <p className="text-xs text-muted-foreground">
          {mode === "auto"
            ? "Screenshots will be automatically submitted to AI using your custom prompt. No manual intervention required. only one screenshot can be submitted at a time."
            : "Screenshots will be captured and automatically added to your attached files. You can then submit them with your own prompt. you can capture multiple screenshots and submit them later."}
        </p>
        <ChoiceGroup
          label="Processing Mode"
          current={mode}
          onChoose={handleScreenshotModeChange}
          choices={[
            { value: "manual" as const, label: "Manual Mode", icon: <Hand className="size-4" aria-hidden="true" /> },
            { value: "auto" as const, label: "Auto Mode", icon: <Zap className="size-4" aria-hidden="true" /> },
          ]}
        />
      </section>

      {mode === "auto" ? (
        <section className="flex flex-col gap-2">
          <h2 className="text-sm font-semibold">Auto Prompt</h2>
          <Input
            aria-label="Auto Prompt"
            placeholder="Enter prompt for automatic screenshot analysis..."
            value={autoPrompt}
            onChange={(event) => handleScreenshotPromptChange(event.target.value)}
          />
          <p className="text-xs text-muted-foreground">This prompt will be used automatically when screenshots are taken</p>
        </section>
      ) : null}

      <p className="text-xs text-muted-foreground">
        {"💡 "}
        <strong>Tip:</strong>{" "}
        {enabled ? "Screenshot mode captures the full screen with one click." : "Selection mode lets you choose specific areas to capture."}{" "}
        Auto mode is great for quick analysis, manual mode gives you more control.
      </p>
    </div>
  );
}
