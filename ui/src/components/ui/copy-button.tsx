import { Check, Copy } from "lucide-react";
import { Button } from "@/components/ui/button";
import { useCopyToClipboard } from "@/components/ui/use-copy-to-clipboard";

export { COPY_CONFIRM_MS } from "@/components/ui/use-copy-to-clipboard";

export function CopyButton({ content }: { content: string }) {
  const { isCopied, handleCopy } = useCopyToClipboard(content);
  return (
    <Button variant="ghost" size="icon" aria-label="Copy to clipboard" title="Copy to clipboard" onClick={() => void handleCopy()}>
      {isCopied ? <Check /> : <Copy />}
    </Button>
  );
}
