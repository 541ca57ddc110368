/** Writing a system prompt with the AI service: the page's card and the popover of the edit dialog. */
import { useState, type ReactNode } from "react";
import { Sparkles } from "lucide-react";
import { useApp } from "@/app/context/AppProvider";
import { Button, Card, CardDescription, CardHeader, CardTitle, Popover, PopoverContent, PopoverTrigger, Textarea } from "@/components/ui";
import { usePromptGenerator, type GeneratedPrompt } from "./usePromptGenerator";

/** The description field, its error line and the button that runs the generator. */
function GeneratorFields({
  generator,
  label,
  placeholder,
  action,
  running,
  children,
}: {
  generator: ReturnType<typeof usePromptGenerator>;
  label: string;
  placeholder: string;
  action: string;
  running: string;
  children?: ReactNode;
}) {
  return (
    <>
      <Textarea
        aria-label={label}
        rows={3}
        placeholder={placeholder}
        value={generator.text}
        onChange={(event) => generator.change(event.target.value)}
      />
      {generator.error ? (
        <p role="alert" className="text-sm text-destructive">
          {generator.error}
        </p>
      ) : null}
      <div className="flex flex-wrap items-center gap-3">
        <Button size="sm" disabled={generator.text.trim() === "" || generator.isGenerating} onClick={() => void generator.generate()}>
          {generator.isGenerating ? running : action}
        </Button>
        {children}
      </div>
    </>
  );
}

export function GeneratorCard({ onGenerated }: { onGenerated: (generated: GeneratedPrompt) => void }) {
  const { selectedAIProvider } = useApp();
  const generator = usePromptGenerator({ blankMessage: "Describe the behavior you want first.", onGenerated });
  return (
    <Card className="p-4">
      <CardHeader>
        <CardTitle className="flex items-center gap-2">
          <Sparkles className="size-4" aria-hidden="true" />
          AI prompt generator
        </CardTitle>
        <CardDescription>
          Describe how you want the assistant to behave during interviews. We will draft a system prompt you can save and refine.
        </CardDescription>
      </CardHeader>
      <GeneratorFields
        generator={generator}
        label="Describe the assistant"
        placeholder="e.g., Help me answer system design questions concisely. Prefer trade-offs and real examples from my resume. Keep answers under 90 seconds when spoken aloud."
        action="Generate system prompt"
        running="Generating…"
      >
        <span className="text-xs text-muted-foreground">{`Uses ${selectedAIProvider.provider || "your"} AI provider from Vid Orede.`}</span>
      </GeneratorFields>
    </Card>
  );
}

export function GeneratorPopover({ onGenerated }: { onGenerated: (generated: GeneratedPrompt) => void }) {
  const [open, setOpen] = useState(false);
  const generator = usePromptGenerator({
    blankMessage: "Please describe what you want",
    logFailures: true,
    onGenerated: (generated) => {
      onGenerated(generated);
      setOpen(false);
    },
  });
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>
        <Button variant="outline" size="sm" aria-label="Generate with AI">
          <Sparkles />
          Generate with AI
        </Button>
      </PopoverTrigger>
      <PopoverContent align="end" className="flex w-96 flex-col gap-2 bg-background">
        <h3 className="text-sm font-semibold">Generate a system prompt</h3>
        <p className="text-xs text-muted-foreground">Uses your Vid Orede AI provider. Describe the behavior you want.</p>
        <GeneratorFields
          generator={generator}
          label="Describe the behavior you want"
          placeholder="e.g., I want an AI that helps me with code reviews and focuses on best practices..."
          action="Generate"
          running="Generating..."
        />
      </PopoverContent>
    </Popover>
  );
}
