import { useApp } from "@/app/context/AppProvider";
import { PageLayout } from "@/app/layout/PageLayout";
import { SettingsSection } from "@/components/ui/card";
import { SttProviderSettings } from "@/features/audio/SttProviderSettings";
import { UsageSection } from "./UsageSection";
import { WikiEmbeddingsSection } from "./WikiEmbeddingsSection";

/** The account: plan and usage, the speech engine and the wiki's embedding engine. */
export default function Account() {
  const { selectedSttProvider, onSetSelectedSttProvider } = useApp();
  return (
    <PageLayout
      title="Account"
      description="Usage, transcription and privacy settings. The AI service handles AI answers and cloud speech recognition — no API keys to enter."
    >
      <div className="flex flex-col gap-4 pb-12">
        <SettingsSection id="usage">
          <UsageSection />
        </SettingsSection>
        <SettingsSection id="speech-engine">
          <SttProviderSettings selectedSttProvider={selectedSttProvider} onSetSelectedSttProvider={onSetSelectedSttProvider} />
        </SettingsSection>
        <SettingsSection id="wiki-embeddings">
          <WikiEmbeddingsSection />
        </SettingsSection>
      </div>
    </PageLayout>
  );
}
