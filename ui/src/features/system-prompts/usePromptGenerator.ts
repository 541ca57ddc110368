/** One prompt generator (the page's card or the dialog's popover): its text, running mark and error. */
import { useCallback, useState } from "react";
import { errorText } from "@/lib/core";
import { generateSystemPromptWithProvider } from "@/features/interview/aiResponse";

export interface GeneratedPrompt {
  prompt_name: string;
  system_prompt: string;
}

export function usePromptGenerator({
  blankMessage,
  onGenerated,
  logFailures = false,
}: {
  blankMessage: string;
  onGenerated: (generated: GeneratedPrompt) => void;
  logFailures?: boolean;
}) {
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [isGenerating, setIsGenerating] = useState(false);

  const change = useCallback((value: string) => {
    setText(value);
    setError(null);
  }, []);

  const generate = useCallback(async () => {
    if (text.trim() === "") {
      setError(blankMessage);
      return;
    }
    setIsGenerating(true);
    setError(null);
    try {
      const generated = await generateSystemPromptWithProvider({ userPrompt: text.trim() });
      if (generated.system_prompt && generated.prompt_name) {
        onGenerated(generated);
        setText("");
      }
    } catch (failure) {
      if (logFailures) console.error("Error generating system prompt:", failure);
      setError(errorText(failure) || "Failed to generate prompt");
    } finally {
      setIsGenerating(false);
    }
  }, [blankMessage, logFailures, onGenerated, text]);

  return { text, change, error, isGenerating, generate };
}
