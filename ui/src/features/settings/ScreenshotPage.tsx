import { PageLayout } from "@/app/layout/PageLayout";
import { useSettings } from "@/features/overlay/useChatCompletion";
import { ScreenshotConfigs } from "./ScreenshotConfigs";

/** The dashboard's screenshot settings. */
export default function ScreenshotPage() {
  const settings = useSettings();
  return (
    <PageLayout title="Screenshot" description="Manage your screenshot settings">
      <ScreenshotConfigs
        screenshotConfiguration={settings.screenshotConfiguration}
        handleScreenshotModeChange={settings.handleScreenshotModeChange}
        handleScreenshotPromptChange={settings.handleScreenshotPromptChange}
        handleScreenshotEnabledChange={settings.handleScreenshotEnabledChange}
      />
    </PageLayout>
  );
}
