import { useState } from "react";
import { useNavigate } from "react-router";
import { Briefcase, Sparkles } from "lucide-react";
import { useApp } from "@/app/context/AppProvider";
import { INTERVIEW_TYPE_ICONS } from "@/components/prep/interviewTypeIcons";
import { Button } from "@/components/ui/button";
import { Selection } from "@/components/ui/selection";
import { INTERVIEW_TYPE_OPTIONS, type InterviewType } from "@/lib/prep/interviewTypes";
import { getInterviewType, getUseCase, setInterviewType, setUseCase, type UseCase } from "@/lib/prep/storage";
import { getPlatform } from "@/lib/platform";
import { APP_NAME, APP_TAGLINE } from "@/lib/prompts";
import {
  describeStt,
  getOnboardingProfile,
  ONBOARDING_INDUSTRIES,
  ONBOARDING_ROLES,
  saveOnboardingProfile,
  shortcutReminder,
  USE_CASE_OPTIONS,
} from "../wizard";
import { ChoiceCard, StepFrame, type StepActions } from "./StepFrame";

function SkipButton({ skip }: { skip: () => void }) {
  return (
    <Button variant="ghost" onClick={skip}>
      Skip
    </Button>
  );
}

export function WelcomeStep({ next, skip }: StepActions) {
  return (
    <StepFrame
      title={`Welcome to ${APP_NAME}`}
      line={APP_TAGLINE}
      footer={
        <>
          <Button variant="ghost" aria-label="Skip onboarding" onClick={skip}>
            Skip
          </Button>
          <Button aria-label="Next" onClick={next}>
            Get started
          </Button>
        </>
      }
    >
      <p className="text-sm">Get started in 60 seconds.</p>
    </StepFrame>
  );
}

/** Skip, and Next once a card is chosen: it stores the choice, then advances. */
function ChoiceFooter<T>({ selected, store, next, skip }: StepActions & { selected: T | undefined; store: (value: T) => void }) {
  return (
    <>
      <SkipButton skip={skip} />
      <Button
        disabled={selected === undefined}
        onClick={() => {
          if (selected === undefined) return;
          store(selected);
          next();
        }}
      >
        Next
      </Button>
    </>
  );
}

const USE_CASE_ICONS = { interview: <Briefcase />, other: <Sparkles /> } as const;

export function UseCaseStep({ next, skip }: StepActions) {
  const [selected, setSelected] = useState<UseCase | undefined>(getUseCase);
  return (
    <StepFrame
      title={`What are you using ${APP_NAME} for?`}
      line="We'll tailor setup. You can change this later."
      footer={<ChoiceFooter selected={selected} store={setUseCase} next={next} skip={skip} />}
    >
      <div role="radiogroup" aria-label="Use case" className="flex flex-col gap-2">
        {USE_CASE_OPTIONS.map((option) => (
          <ChoiceCard
            key={option.id}
            selected={selected === option.id}
            onSelect={() => setSelected(option.id)}
            icon={USE_CASE_ICONS[option.id]}
            title={option.title}
            description={option.description}
          />
        ))}
      </div>
    </StepFrame>
  );
}

export function InterviewTypeStep({ next, skip }: StepActions) {
  const [selected, setSelected] = useState<InterviewType | undefined>(getInterviewType);
  return (
    <StepFrame
      title="What kind of interview?"
      line="Choose the format so we can tailor research and prep for your overlay."
      footer={<ChoiceFooter selected={selected} store={setInterviewType} next={next} skip={skip} />}
    >
      <div
        role="radiogroup"
        aria-label="Interview type"
        className="flex flex-col gap-2 overflow-y-auto pr-1"
        style={{ maxHeight: "min(360px, 50vh)" }}
      >
        {INTERVIEW_TYPE_OPTIONS.map((option) => {
          const Icon = INTERVIEW_TYPE_ICONS[option.id];
          return (
            <ChoiceCard
              key={option.id}
              selected={selected === option.id}
              onSelect={() => setSelected(option.id)}
              icon={<Icon />}
              title={option.title}
              description={option.description}
            />
          );
        })}
      </div>
    </StepFrame>
  );
}

export function ProfileStep({ next, skip }: StepActions) {
  const [profile, setProfile] = useState(getOnboardingProfile);
  return (
    <StepFrame
      title="Tell us about you"
      line="We tailor prompts to your role. Skip anytime — nothing leaves your device."
      footer={
        <>
          <SkipButton skip={skip} />
          <Button
            onClick={() => {
              saveOnboardingProfile(profile);
              next();
            }}
          >
            Next
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        <label className="flex flex-col gap-1.5 text-sm font-medium">
          Role
          <Selection
            selected={profile.role}
            onChange={(role) => setProfile((p) => ({ ...p, role }))}
            options={ONBOARDING_ROLES.map((value) => ({ value }))}
            placeholder="Select your role"
          />
        </label>
        <label className="flex flex-col gap-1.5 text-sm font-medium">
          Industry
          <Selection
            selected={profile.industry}
            onChange={(industry) => setProfile((p) => ({ ...p, industry }))}
            options={ONBOARDING_INDUSTRIES.map((value) => ({ value }))}
            placeholder="Select your industry"
          />
        </label>
      </div>
    </StepFrame>
  );
}

export function SttStep({ next, skip }: StepActions) {
  const { selectedSttProvider } = useApp();
  const navigate = useNavigate();
  return (
    <StepFrame
      title="Speech-to-text"
      line="We pick the fastest option for your Mac or PC. Change anytime in Account or Audio settings."
      footer={
        <>
          <SkipButton skip={skip} />
          <Button variant="outline" onClick={() => navigate("/account")}>
            Change
          </Button>
          <Button onClick={next}>Next</Button>
        </>
      }
    >
      <div className="qv-callout text-sm font-medium">{describeStt(selectedSttProvider?.provider)}</div>
    </StepFrame>
  );
}

export function DoneStep({ finish }: { finish: () => void }) {
  return (
    <StepFrame
      title="You're all set"
      line={`Keep these shortcuts handy — ${APP_NAME} stays invisible to screen share and recording while it works.`}
      footer={<Button onClick={finish}>Open Dashboard</Button>}
    >
      <ul className="flex flex-col gap-2">
        {shortcutReminder(getPlatform()).map((row) => (
          <li key={row.label} className="flex items-center justify-between rounded-xl bg-qv-fog px-3 py-2 text-sm">
            <span>{row.label}</span>
            <kbd className="rounded-md border border-border bg-qv-snow px-2 py-0.5 font-mono text-xs">{row.keys}</kbd>
          </li>
        ))}
      </ul>
    </StepFrame>
  );
}
