import { Check, Copy } from "lucide-react";
import { memo } from "react";
import { Button } from "@/components/ui/button";
import { useCopyToClipboard } from "@/components/ui/use-copy-to-clipboard";

export { COPY_CONFIRM_MS } from "@/components/ui/use-copy-to-clipboard";

/**
 * Copies `content` to the clipboard. Content that keeps changing (a streamed
 * answer) is given as a function, read when the button is pressed, so the
 * button (and its icon) does not render again for each change: it renders
 * only when its content prop or its own state changes.
 */
export const CopyButton = memo(function CopyButton({ content }: { content: string | (() => string) }) {
  const { isCopied, handleCopy } = useCopyToClipboard(content);
  return (
    <Button variant="ghost" size="icon" aria-label="Copy to clipboard" title="Copy to clipboard" onClick={() => void handleCopy()}>
      {isCopied ? <Check /> : <Copy />}
    </Button>
  );
});
