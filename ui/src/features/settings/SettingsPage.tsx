import { Monitor, Moon, Sun } from "lucide-react";
import { useApp } from "@/app/context/AppProvider";
import { PageLayout } from "@/app/layout/PageLayout";
import { useTheme } from "@/app/theme/ThemeProvider";
import { Button, Card, DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger, Slider, Switch } from "@/components/ui";
import { APP_NAME } from "@/lib/prompts";
import { OverlayLayoutSettings } from "./OverlayLayoutSettings";
import { SettingsBlock, SwitchRow, TipSwitch } from "./SettingRow";

function ThemeSettings() {
  const { theme, setTheme, isSystemThemeDark, transparency, onSetTransparency } = useTheme();
  const label = theme === "system" ? "System" : theme === "light" ? "Light Mode" : "Dark Mode";
  const Icon = theme === "system" ? Monitor : theme === "light" ? Sun : Moon;
  const showsDark = theme === "dark" || (theme === "system" && isSystemThemeDark);
  const MenuIcon = theme === "system" ? Monitor : showsDark ? Moon : Sun;
  return (
    <SettingsBlock title="Theme Customization" description="Personalize your experience with custom theme and transparency settings">
      <Card className="gap-4 p-4">
        <div className="flex items-center justify-between gap-4">
          <div className="flex flex-col gap-0.5">
            <span className="flex items-center gap-2 text-sm font-medium">
              <Icon className="size-4" aria-hidden="true" />
              {label}
            </span>
            <span className="text-xs text-muted-foreground">
              {theme === "light"
                ? "Using light theme for better visibility in bright environments"
                : "Using dark theme for comfortable viewing in low light"}
            </span>
          </div>
          <DropdownMenu>
            <DropdownMenuTrigger asChild>
              <Button variant="outline" size="icon" aria-label="Choose theme">
                <MenuIcon />
              </Button>
            </DropdownMenuTrigger>
            <DropdownMenuContent align="end" className="bg-background">
              <DropdownMenuItem onSelect={() => setTheme("light")}>Light</DropdownMenuItem>
              <DropdownMenuItem onSelect={() => setTheme("dark")}>Dark</DropdownMenuItem>
              <DropdownMenuItem onSelect={() => setTheme("system")}>System</DropdownMenuItem>
            </DropdownMenuContent>
          </DropdownMenu>
        </div>
        <div className="flex flex-col gap-2">
          <div className="flex justify-between text-sm">
            <span className="font-medium">Window Transparency</span>
            <span className="tabular-nums text-muted-foreground">{`${transparency}%`}</span>
          </div>
          <span className="text-xs text-muted-foreground">Adjust the transparency level of the application window</span>
          <Slider
            aria-label="Window Transparency"
            min={0}
            max={100}
            step={1}
            value={[transparency]}
            onValueChange={([value]) => {
              if (value !== undefined) onSetTransparency(value);
            }}
          />
          <span className="text-xs text-muted-foreground">
            💡 Tip: Higher transparency lets you see through the window, perfect for dark overlay. Changes apply immediately.
          </span>
        </div>
      </Card>
    </SettingsBlock>
  );
}

/** "Settings": overlay layout, theme, start-up, taskbar icon and always on top. */
export default function Settings() {
  const { customizable, toggleAutostart, toggleAppIconVisibility, toggleAlwaysOnTop } = useApp();
  const autostart = customizable.autostart?.isEnabled ?? true;
  const iconVisible = customizable.appIcon.isVisible;
  const onTop = customizable.alwaysOnTop.isEnabled;
  return (
    <PageLayout title="Settings" description="Manage your app preferences and overlay layout">
      <div className="flex flex-col gap-8">
        <OverlayLayoutSettings />
        <ThemeSettings />
        <SettingsBlock title="Launch on Startup" description={`Automatically open ${APP_NAME} when your system starts`}>
          <SwitchRow
            label="Open on Start"
            detail={autostart ? `${APP_NAME} will launch automatically on system startup` : `${APP_NAME} will not launch automatically`}
          >
            <Switch aria-label="Toggle autostart" checked={autostart} onCheckedChange={(on) => void toggleAutostart(on)} />
          </SwitchRow>
        </SettingsBlock>
        <SettingsBlock title="App Icon Visibility" description="Control dock/taskbar icon visibility when the window is hidden">
          <SwitchRow
            label={iconVisible ? "Hide Icon from Dock/Taskbar" : "Show Icon in Dock/Taskbar"}
            detail={`Toggle to make App Icon ${iconVisible ? "Hidden" : "Visible"}`}
          >
            <Switch aria-label="Toggle app icon visibility" checked={iconVisible} onCheckedChange={(on) => void toggleAppIconVisibility(on)} />
          </SwitchRow>
        </SettingsBlock>
        <SettingsBlock title="Always On Top Mode" description="Control whether the window stays above all other applications">
          <SwitchRow
            label={onTop ? "Disable Always On Top" : "Enable Always On Top"}
            detail={onTop ? "Window stays above all other applications (default)" : "Window behaves like normal applications"}
          >
            <TipSwitch
              tip={`Toggle to ${onTop ? "Disabled" : "Enabled"} always on top`}
              checked={onTop}
              onChange={(on) => void toggleAlwaysOnTop(on)}
            />
          </SwitchRow>
        </SettingsBlock>
      </div>
    </PageLayout>
  );
}
