// The dashboard's audio settings page: devices, a hint on system defaults and
// the speech engine.
import { useApp } from "@/app/context/AppProvider";
import { PageLayout } from "@/app/layout/PageLayout";
import { SettingsSection } from "@/components/ui/card";
import { AudioSelection } from "./AudioSelection";
import { getOsInstructions } from "./stt";
import { SttProviderSettings } from "./SttProviderSettings";

export default function Audio() {
  const { selectedSttProvider, onSetSelectedSttProvider } = useApp();
  const { mic, audio } = getOsInstructions();
  return (
    <PageLayout
      title="Audio Settings"
      description="Configure audio devices and speech-to-text. On-device transcription is used when possible; otherwise Quorvel Cloud handles it securely."
    >
      <SettingsSection id="audio-devices">
        <AudioSelection />
      </SettingsSection>
      <div className="qv-callout text-sm" role="note">
        <p>
          <strong>⚠️ If selected devices don't work:</strong> Please verify your default system audio settings. Go to{" "}
          <strong>{mic}</strong> for microphone and <strong>{audio}</strong> for speakers/headphones. Ensure the correct
          devices are set as default in your operating system.
        </p>
        <p className="mt-2">
          <strong>Note:</strong> If the selected device fails or is unavailable, Quorvel will automatically fall back to
          your system's default audio devices.
        </p>
      </div>
      <SettingsSection id="speech-to-text">
        <SttProviderSettings
          selectedSttProvider={selectedSttProvider}
          onSetSelectedSttProvider={onSetSelectedSttProvider}
        />
      </SettingsSection>
    </PageLayout>
  );
}

export { Audio };
