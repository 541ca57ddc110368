/** The overlay's size, button size and which of its controls are shown. */
import { useApp } from "@/app/context/AppProvider";
import { Button, Card, Slider, Switch } from "@/components/ui";
import {
  OVERLAY_CONTROL_LABELS,
  OVERLAY_DIMENSION_LIMITS,
  isOverlayControlEnabled,
  type OverlayControl,
  type OverlayDimensions,
  type OverlayIconSize,
} from "@/lib/settings/overlay";
import { cn } from "@/lib/utils";
import { SettingsBlock } from "./SettingRow";

export const ICON_SIZE_OPTIONS: readonly { value: OverlayIconSize; label: string }[] = [
  { value: "sm", label: "Small" },
  { value: "md", label: "Medium" },
  { value: "lg", label: "Large" },
];

export const CONTROL_GROUPS: readonly { id: "idle" | "listening" | "chrome"; title: string; description: string }[] = [
  { id: "idle", title: "Idle bar", description: "Shown when interview mode is off" },
  { id: "listening", title: "While listening", description: "Shown during interview mode" },
  { id: "chrome", title: "Window chrome", description: "Drag handle and updater on the overlay" },
];

const SLIDERS: readonly { label: string; field: keyof OverlayDimensions; step: number; note?: string }[] = [
  { label: "Width", field: "width", step: 10 },
  { label: "Collapsed height", field: "collapsedHeight", step: 2 },
  { label: "Expanded panel height", field: "expandedHeight", step: 20, note: "Used when a popover or listening panel is open" },
];

export function OverlayLayoutSettings() {
  const { overlayCustomization, setOverlayDimensions, setOverlayIconSize, updateOverlayControl } = useApp();
  const { dimensions, iconSize } = overlayCustomization;
  const controls = Object.entries(OVERLAY_CONTROL_LABELS) as [OverlayControl, (typeof OVERLAY_CONTROL_LABELS)[OverlayControl]][];

  return (
    <SettingsBlock title="Live overlay" description="Customize the overlay's size and buttons. Stealth mode is controlled from the dashboard.">
      <Card className="gap-4 p-4">
        <h3 className="text-sm font-semibold">Bar size</h3>
        {SLIDERS.map(({ label, field, step, note }) => (
          <div key={field} className="flex flex-col gap-2">
            <div className="flex justify-between text-sm">
              <span>{label}</span>
              <span className="tabular-nums text-muted-foreground">{`${dimensions[field]}px`}</span>
            </div>
            <Slider
              aria-label={label}
              min={OVERLAY_DIMENSION_LIMITS[field].min}
              max={OVERLAY_DIMENSION_LIMITS[field].max}
              step={step}
              value={[dimensions[field]]}
              onValueChange={([value]) => {
                if (value !== undefined) setOverlayDimensions({ [field]: value });
              }}
            />
            {note ? <span className="text-xs text-muted-foreground">{note}</span> : null}
          </div>
        ))}
        <h3 className="text-sm font-semibold">Button size</h3>
        <div role="radiogroup" aria-label="Button size" className="flex gap-2">
          {ICON_SIZE_OPTIONS.map((option) => (
            <Button
              key={option.value}
              role="radio"
              aria-checked={iconSize === option.value}
              variant={iconSize === option.value ? "default" : "outline"}
              size="sm"
              onClick={() => setOverlayIconSize(option.value)}
            >
              {option.label}
            </Button>
          ))}
        </div>
      </Card>
      {CONTROL_GROUPS.map((group) => (
        <Card key={group.id} className="gap-2 p-4">
          <div>
            <h3 className="text-sm font-semibold">{group.title}</h3>
            <p className="text-xs text-muted-foreground">{group.description}</p>
          </div>
          {controls
            .filter(([, meta]) => meta.group === group.id)
            .map(([key, meta]) => (
              <div key={key} className={cn("flex items-center justify-between gap-4 py-1")}>
                <div className="flex flex-col">
                  <span className="text-sm">{meta.label}</span>
                  <span className="text-xs text-muted-foreground">{meta.description}</span>
                </div>
                <Switch
                  aria-label={meta.label}
                  checked={isOverlayControlEnabled(overlayCustomization, key)}
                  onCheckedChange={(on) => updateOverlayControl(key, on)}
                />
              </div>
            ))}
        </Card>
      ))}
    </SettingsBlock>
  );
}
