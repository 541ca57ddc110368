import { useEffect, useState } from "react";
import { Check } from "lucide-react";
import { PageLayout } from "@/app/layout/PageLayout";
import { Card, Selection } from "@/components/ui";
import {
  DEFAULT_AUTO_SCROLL,
  DEFAULT_LANGUAGE,
  DEFAULT_RESPONSE_LENGTH,
  getResponseSettings,
  updateAutoScroll,
  updateLanguage,
  updateResponseLength,
} from "@/lib/settings/preferences";
import { LANGUAGES, RESPONSE_LENGTHS } from "@/lib/settings/response-options";
import { cn } from "@/lib/utils";
import { SettingsBlock, SwitchRow, TipSwitch } from "./SettingRow";

/** A response setting held by its section: the default first, then the stored value once the section opens. */
function useStoredSetting<T>(initial: T, read: () => T): [T, (value: T) => void] {
  const [value, setValue] = useState<T>(initial);
  // Read once when the section opens.
  useEffect(() => setValue(read()), []);
  return [value, setValue];
}

function ResponseLength() {
  const [length, setLength] = useStoredSetting<string>(DEFAULT_RESPONSE_LENGTH, () => getResponseSettings().responseLength);
  return (
    <SettingsBlock
      title="Response Length"
      description="Control how detailed the AI responses should be. Changes apply to all new conversations and will influence how the AI structures responses"
    >
      <div role="radiogroup" aria-label="Response Length" className="grid grid-cols-1 gap-3 md:grid-cols-3">
        {RESPONSE_LENGTHS.map((option) => {
          const chosen = option.id === length;
          return (
            <Card
              key={option.id}
              role="radio"
              aria-checked={chosen}
              aria-label={option.title}
              tabIndex={0}
              className={cn("cursor-pointer gap-1 p-4 hover:bg-accent", chosen && "ring-2 ring-qv-blue")}
              onClick={() => {
                setLength(option.id);
                updateResponseLength(option.id);
              }}
              onKeyDown={(event) => {
                if (event.key === "Enter" || event.key === " ") {
                  event.preventDefault();
                  setLength(option.id);
                  updateResponseLength(option.id);
                }
              }}
            >
              <span className="flex items-center justify-between font-medium">
                {option.title}
                {chosen ? <Check className="size-4 text-qv-blue" aria-hidden="true" /> : null}
              </span>
              <span className="text-xs text-muted-foreground">{option.description}</span>
            </Card>
          );
        })}
      </div>
    </SettingsBlock>
  );
}

function ResponseLanguage() {
  const [language, setLanguage] = useStoredSetting<string>(DEFAULT_LANGUAGE, () => getResponseSettings().language);
  return (
    <SettingsBlock
      title="Response Language"
      description="Select the language for AI responses. Setting applies globally to all providers and conversations. Language support may vary depending on your selected LLM provider"
    >
      <Selection
        selected={language}
        placeholder="Select a language"
        options={LANGUAGES.map((l) => ({ value: l.id, label: `${l.flag} ${l.name}` }))}
        onChange={(value) => {
          setLanguage(value);
          updateLanguage(value);
        }}
      />
    </SettingsBlock>
  );
}

function AutoScroll() {
  const [on, setOn] = useStoredSetting<boolean>(DEFAULT_AUTO_SCROLL, () => getResponseSettings().autoScroll);
  const tip = `Toggle to ${on ? "disable" : "enable"} auto-scroll`;
  return (
    <SettingsBlock
      title="Auto-Scroll Behavior"
      description="Control whether responses automatically scroll to the bottom. This setting applies immediately and controls whether responses automatically scroll to the latest content as it streams"
    >
      <SwitchRow
        label={on ? "Auto-Scroll Enabled" : "Auto-Scroll Disabled"}
        detail={on ? "Responses will automatically scroll to the bottom as they arrive" : "Responses will stay at your current scroll position"}
      >
        <TipSwitch
          tip={tip}
          checked={on}
          onChange={(next) => {
            setOn(next);
            updateAutoScroll(next);
          }}
        />
      </SwitchRow>
    </SettingsBlock>
  );
}

/** "Response Settings": answer length, answer language and auto-scroll, read by every answer request. */
export default function Responses() {
  return (
    <PageLayout title="Response Settings" description="Customize how AI generates and displays responses">
      <div className="flex flex-col gap-8">
        <ResponseLength />
        <ResponseLanguage />
        <AutoScroll />
      </div>
    </PageLayout>
  );
}
