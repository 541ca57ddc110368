/** The images, voice and screenshot buttons of the conversation view's input area. */
import { useRef, useState } from "react";
import { Loader2, Mic, Monitor, MousePointer2, Paperclip, Plus, Trash2, X } from "lucide-react";
import { useApp } from "@/app/context/AppProvider";
import { Button, Popover, PopoverAnchor, PopoverContent, ScrollArea } from "@/components/ui";
import { TipButton } from "@/components/ui/tip-button";
import { MAX_FILES } from "@/lib/prompts";
import { cn } from "@/lib/utils";
import type { useChatCompletion } from "@/features/overlay/useChatCompletion";

export type ConversationChat = ReturnType<typeof useChatCompletion>;

export function formatMegabytes(bytes: number): string {
  return (bytes / 1024 / 1024).toFixed(2) + " MB";
}

const NO_IMAGES_TIP = "Image upload not supported by current AI provider";

/** Attach images: a file picker when none is attached, else a popover with the attached ones. */
export function ChatFiles({ chat }: { chat: ConversationChat }) {
  const { supportsImages } = useApp();
  const picker = useRef<HTMLInputElement | null>(null);
  const count = chat.attachedFiles.length;
  const full = count >= MAX_FILES;
  const openPicker = () => picker.current?.click();

  return (
    <Popover open={chat.isFilesPopoverOpen && count > 0} onOpenChange={chat.setIsFilesPopoverOpen}>
      <PopoverAnchor asChild>
        <span className="relative inline-flex">
          <TipButton
            tip={supportsImages ? "Attach images" : NO_IMAGES_TIP}
            aria-label="Attach images"
            variant="outline"
            size="icon"
            disabled={chat.isLoading || !supportsImages}
            onClick={() => (count === 0 ? openPicker() : chat.setIsFilesPopoverOpen(!chat.isFilesPopoverOpen))}
          >
            <Paperclip />
          </TipButton>
          {count > 0 ? (
            <span
              aria-label={`${count} images attached`}
              className="absolute -right-1 -top-1 flex size-4 items-center justify-center rounded-full bg-qv-blue text-[10px] text-white"
            >
              {count}
            </span>
          ) : null}
        </span>
      </PopoverAnchor>
      <input
        ref={picker}
        type="file"
        accept="image/*"
        multiple
        hidden
        data-testid="chat-image-picker"
        onChange={chat.handleFileSelect}
      />
      <PopoverContent align="start" className="w-96 bg-background">
        <div className="mb-2 flex items-center justify-between">
          <h3 className="text-sm font-semibold">{`Attached Images (${count}/${MAX_FILES})`}</h3>
          <TipButton tip="Close" aria-label="Close" variant="ghost" size="icon" onClick={() => chat.setIsFilesPopoverOpen(false)}>
            <X />
          </TipButton>
        </div>
        <ScrollArea className="h-80">
          <ul className={cn("grid gap-2", count > 2 ? "grid-cols-2" : "grid-cols-1")}>
            {chat.attachedFiles.map((file) => (
              <li key={file.id} className="flex flex-col gap-1 rounded-md border border-border p-2">
                <img src={`data:${file.type};base64,${file.base64}`} alt={file.name} className="size-32 rounded object-cover" />
                <span className="truncate text-xs">{file.name}</span>
                <span className="text-xs text-muted-foreground">{formatMegabytes(file.size)}</span>
                <TipButton tip="Remove image" aria-label="Remove image" variant="ghost" size="icon" onClick={() => chat.removeFile(file.id)}>
                  <Trash2 />
                </TipButton>
              </li>
            ))}
          </ul>
        </ScrollArea>
        <div className="mt-2 flex gap-2">
          <Button variant="outline" size="sm" disabled={full || chat.isLoading} onClick={openPicker}>
            <Plus />
            {"Add More "}
            {full ? `(${MAX_FILES} max)` : null}
          </Button>
          <Button variant="ghost" size="sm" onClick={chat.onRemoveAllFiles}>
            Remove All
          </Button>
        </div>
      </PopoverContent>
    </Popover>
  );
}

/** Voice input: starts or stops recording when a speech engine is configured, else explains what is missing. */
export function ChatAudio({ chat }: { chat: ConversationChat }) {
  const { quorvelApiEnabled, selectedSttProvider } = useApp();
  const [notice, setNotice] = useState(false);
  const configured = quorvelApiEnabled || selectedSttProvider.provider !== "";
  const recording = chat.isRecording;

  return (
    <Popover open={notice} onOpenChange={setNotice}>
      <PopoverAnchor asChild>
        <span className="inline-flex">
          <TipButton
            tip={recording ? "Recording..." : "Voice input"}
            aria-label="Voice input"
            aria-pressed={recording}
            variant="outline"
            size="icon"
            onClick={() => (configured ? chat.setIsRecording(!recording) : setNotice(!notice))}
          >
            <Mic className={cn(recording && "animate-pulse text-red-500")} />
          </TipButton>
        </span>
      </PopoverAnchor>
      <PopoverContent align="start" className="w-72 bg-background">
        <h3 className="text-sm font-semibold">Speech Provider Required</h3>
        <p className="text-xs font-medium">Provider not configured</p>
        <p className="text-xs text-muted-foreground">Configure a speech provider in settings to enable voice input.</p>
      </PopoverContent>
    </Popover>
  );
}

/** One-click screenshot or region selection, as the screenshot settings say. */
export function ChatScreenshot({ chat }: { chat: ConversationChat }) {
  const { supportsImages } = useApp();
  const config = chat.screenshotConfiguration;
  const count = chat.attachedFiles.length;
  const kind = config.enabled ? "Screenshot" : "Selection";
  const tip = supportsImages
    ? `${kind} mode (${config.mode}) - ${count}/${MAX_FILES} files`
    : "Screenshot not supported by current AI provider";
  const busy = chat.isScreenshotLoading;
  return (
    <TipButton
      tip={tip}
      aria-label="Screenshot"
      variant="outline"
      size="icon"
      disabled={count >= MAX_FILES || chat.isLoading || busy || !supportsImages}
      onClick={() => void chat.captureScreenshot()}
    >
      {busy ? <Loader2 className="animate-spin" /> : config.enabled ? <Monitor /> : <MousePointer2 />}
    </TipButton>
  );
}
