/**
 * The chat controller of the dashboard's conversation view: continues a saved
 * conversation with typed questions, images, screenshots and voice, streams
 * each answer into the shown conversation and saves it when complete.
 */
import { useCallback, useEffect, useRef, useState, type ChangeEvent, type ClipboardEvent, type KeyboardEvent } from "react";
import { invoke, listen, errorText } from "@/lib/core";
import { FrameTask } from "@/lib/frameTask";
import {
  PERMISSION_SETTINGS_LABELS,
  ensureScreenRecordingAccess,
  openScreenRecordingSettings,
} from "@/features/audio/permissions";
import { screenCaptureBlockedMessage, screenCaptureSettingsMessage } from "@/features/capture/captureNotice";
import {
  CHAT_SUBMIT_DEBOUNCE_MS,
  MESSAGE_ID_OFFSET,
  buildUserMessageWithAttachments,
  fetchAIResponse,
  generateRequestId,
  type ChatHistoryMessage,
} from "@/features/interview/aiResponse";
import { refreshManagedUsageAfterChat } from "@/features/interview/usage";
import { useApp } from "@/app/context/AppProvider";
import { trackAiRequest } from "@/lib/analytics";
import {
  generateConversationTitle,
  getConversationById,
  saveConversation,
  type ChatMessage,
  type Conversation,
} from "@/lib/database/conversations";
import { STORAGE_KEYS } from "@/lib/settings/keys";
import { getResponseSettings, type ScreenshotConfig } from "@/lib/settings/preferences";
import { safeLocalStorage } from "@/lib/settings/safe-storage";
import {
  CAPTURE_FAILED_MESSAGE,
  GENERIC_ERROR,
  MAX_FILES,
  SAVE_FAILED_MESSAGE,
  SCREENSHOT_ERROR,
  SCREEN_CAPTURE_TIMEOUT_MESSAGE,
  SCREEN_CAPTURE_TIMEOUT_MS,
  dispatchQuotaExceededIfNeeded,
  errorMessageOr,
  nextAttachmentId,
  AttachmentReader,
  appendWithinLimit,
  attachmentFromFile,
  pastedImageFiles,
  tooManyFilesMessage,
  withTimeout,
  type Attachment,
} from "./chatShared";

function toHistory(messages: ChatMessage[]): ChatHistoryMessage[] {
  return messages.map(({ role, content }) => ({ role: role === "assistant" ? "assistant" : "user", content }));
}

export function useChatCompletion(
  conversationId: string,
  conversation: Conversation | null | undefined,
  setConversation: (conversation: Conversation) => void,
) {
  const { systemPrompt, screenshotConfiguration, setScreenshotConfiguration, selectedSttProvider, allSttProviders, selectedAudioDevices } =
    useApp();
  const [input, setInput] = useState("");
  const [isLoading, setIsLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [attachedFiles, setAttachedFiles] = useState<Attachment[]>([]);
  const [micOpen, setMicOpen] = useState(false);
  const [isRecording, setIsRecording] = useState(false);
  const [isFilesPopoverOpen, setIsFilesPopoverOpen] = useState(false);
  const [isScreenshotLoading, setIsScreenshotLoading] = useState(false);
  const [screenPermissionBlocked, setScreenPermissionBlocked] = useState(false);

  const live = useRef({ input, isLoading, attachedFiles, conversation, systemPrompt, conversationId });
  live.current = { input, isLoading, attachedFiles, conversation, systemPrompt, conversationId };
  const lastSubmit = useRef(0);
  const currentRequest = useRef<string | null>(null);
  const abortRef = useRef<AbortController | null>(null);
  const awaiting = useRef(false);
  const selectionHandled = useRef(false);
  const selectionTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const config = useRef<ScreenshotConfig>(screenshotConfiguration);
  config.current = screenshotConfiguration;
  const inputRef = useRef<HTMLTextAreaElement | HTMLInputElement | null>(null);
  const messagesEndRef = useRef<HTMLDivElement | null>(null);

  const scrollToEnd = useCallback(() => {
    if (getResponseSettings().autoScroll) messagesEndRef.current?.scrollIntoView?.({ behavior: "smooth" });
  }, []);

  const setAttached = useCallback((update: (files: Attachment[]) => Attachment[]) => {
    setAttachedFiles((files) => {
      const next = update(files);
      live.current.attachedFiles = next;
      return next;
    });
  }, []);

  const submit = useCallback(
    async (text?: string) => {
      const now0 = Date.now();
      const message = text ?? live.current.input;
      if (message.trim() === "" || live.current.isLoading || now0 - lastSubmit.current < CHAT_SUBMIT_DEBOUNCE_MS) return;
      lastSubmit.current = now0;
      if (text !== undefined) setInput(text);
      const id = generateRequestId();
      currentRequest.current = id;
      abortRef.current?.abort();
      const controller = new AbortController();
      abortRef.current = controller;
      const isCurrent = () => currentRequest.current === id && !controller.signal.aborted;
      try {
        const shown = live.current.conversation;
        const earlier = shown?.messages ?? [];
        const { userMessage, imagesBase64 } = buildUserMessageWithAttachments(message, live.current.attachedFiles);
        const now = Date.now();
        const question: ChatMessage = { id: `msg_${now}_user`, role: "user", content: userMessage, timestamp: now };
        const base: Conversation = shown ?? { id: live.current.conversationId, title: "", createdAt: now, updatedAt: now, messages: [] };
        setConversation({ ...base, messages: [...earlier, question] });
        setInput("");
        setIsLoading(true);
        live.current.isLoading = true;
        setError(null);
        setAttached(() => []);
        setTimeout(scrollToEnd, 100);
        void trackAiRequest("started", { mode: "chat" });
        let full = "";
        const answerOf = (content: string): ChatMessage => ({
          id: `msg_${now + MESSAGE_ID_OFFSET}_assistant`,
          role: "assistant",
          content,
          timestamp: now + MESSAGE_ID_OFFSET,
        });
        // The answer so far is shown once per frame, however fast the pieces come.
        const showAnswer = new FrameTask(() => {
          if (!isCurrent()) return;
          setConversation({ ...base, messages: [...earlier, question, answerOf(full)] });
          scrollToEnd();
        });
        try {
          const sp = live.current.systemPrompt;
          for await (const piece of fetchAIResponse({
            ...(sp ? { systemPrompt: sp } : {}),
            history: toHistory(earlier),
            userMessage,
            imagesBase64,
            signal: controller.signal,
          })) {
            if (!isCurrent()) {
              showAnswer.cancel();
              return;
            }
            full += piece;
            showAnswer.schedule();
          }
          showAnswer.flush();
        } catch (failure) {
          showAnswer.flush();
          void trackAiRequest("failed", { mode: "chat", error: errorText(failure).slice(0, 120) || "unknown" });
          if (isCurrent()) {
            if (!dispatchQuotaExceededIfNeeded(failure)) setError(errorMessageOr(failure, GENERIC_ERROR));
            setIsLoading(false);
          }
          return;
        }
        void trackAiRequest("completed", { mode: "chat" });
        if (!isCurrent()) return;
        setIsLoading(false);
        setTimeout(() => inputRef.current?.focus(), 100);
        if (full === "") return;
        void refreshManagedUsageAfterChat();
        const messages = [...earlier, question, answerOf(full)];
        let stored: Conversation | undefined;
        try {
          stored = await getConversationById(live.current.conversationId);
        } catch (failure) {
          console.error("Failed to get existing conversation:", failure);
        }
        const title = stored?.title || shown?.title || generateConversationTitle(message);
        try {
          await saveConversation({
            id: live.current.conversationId,
            title,
            messages,
            createdAt: stored?.createdAt ?? shown?.createdAt ?? now,
            updatedAt: now,
          });
          const reloaded = await getConversationById(live.current.conversationId);
          if (reloaded) setConversation(reloaded);
        } catch (failure) {
          console.error("Failed to save conversation:", failure);
          setError(SAVE_FAILED_MESSAGE);
        }
      } catch (failure) {
        if (!isCurrent()) return;
        if (!dispatchQuotaExceededIfNeeded(failure)) setError(failure instanceof Error ? failure.message || GENERIC_ERROR : GENERIC_ERROR);
        setIsLoading(false);
      }
    },
    [scrollToEnd, setAttached, setConversation],
  );

  const cancel = useCallback(() => {
    abortRef.current?.abort();
    abortRef.current = null;
    currentRequest.current = null;
    setIsLoading(false);
  }, []);

  useEffect(() => () => abortRef.current?.abort(), []);

  const reader = useRef(new AttachmentReader());
  const attach = useCallback(
    (attachment: Attachment) => setAttached((files) => appendWithinLimit(files, attachment)),
    [setAttached],
  );
  const addFile = useCallback(
    async (file: File) => {
      const attachment = await attachmentFromFile(file);
      if (attachment) attach(attachment);
    },
    [attach],
  );

  const handleFileSelect = useCallback(
    (event: ChangeEvent<HTMLInputElement>) => {
      const images = Array.from(event.target.files ?? []).filter((f) => f.type.startsWith("image/"));
      reader.current.take(live.current.attachedFiles.length, images, attach);
      event.target.value = "";
    },
    [attach],
  );

  const handlePaste = useCallback(
    (event: ClipboardEvent) => {
      const files = pastedImageFiles(event);
      if (files.length === 0) return;
      event.preventDefault();
      reader.current.take(live.current.attachedFiles.length, files, attach);
    },
    [attach],
  );

  const handleKeyPress = useCallback(
    (event: KeyboardEvent) => {
      if (event.key !== "Enter" || event.shiftKey) return;
      event.preventDefault();
      if (!live.current.isLoading && live.current.input.trim() !== "") void submit();
    },
    [submit],
  );

  const handleScreenshotSubmit = useCallback(
    async (image: string, prompt?: string) => {
      try {
        if (live.current.attachedFiles.length >= MAX_FILES) {
          setError(tooManyFilesMessage());
          return;
        }
        const now = Date.now();
        const shot: Attachment = { id: nextAttachmentId(now), name: `screenshot_${now}.png`, type: "image/png", base64: image, size: image.length };
        setAttached((files) => [...files, shot]);
        if (prompt && prompt.trim() !== "") {
          setInput(prompt);
          live.current.input = prompt;
          setTimeout(() => void submit(prompt), 100);
        }
      } catch (failure) {
        console.error("Failed to process screenshot:", failure);
        setError(errorMessageOr(failure, SCREENSHOT_ERROR));
        setIsLoading(false);
      }
    },
    [setAttached, submit],
  );

  const clearSelectionTimer = () => {
    if (selectionTimer.current) clearTimeout(selectionTimer.current);
    selectionTimer.current = null;
  };

  const captureScreenshot = useCallback(async () => {
    const cfg = config.current;
    awaiting.current = true;
    setIsScreenshotLoading(true);
    setScreenPermissionBlocked(false);
    try {
      if (!(await ensureScreenRecordingAccess({ openSettingsIfDenied: false }))) {
        setScreenPermissionBlocked(true);
        setError(screenCaptureBlockedMessage());
        setIsScreenshotLoading(false);
        awaiting.current = false;
        return;
      }
      if (cfg.enabled) {
        const image = await withTimeout(invoke<string>("capture_to_base64"), SCREEN_CAPTURE_TIMEOUT_MS, SCREEN_CAPTURE_TIMEOUT_MESSAGE);
        await (cfg.mode === "auto" ? handleScreenshotSubmit(image, cfg.autoPrompt) : handleScreenshotSubmit(image));
        awaiting.current = false;
        setIsScreenshotLoading(false);
      } else {
        selectionHandled.current = false;
        clearSelectionTimer();
        selectionTimer.current = setTimeout(() => {
          selectionTimer.current = null;
          if (!awaiting.current) return;
          awaiting.current = false;
          setIsScreenshotLoading(false);
          setError(SCREEN_CAPTURE_TIMEOUT_MESSAGE);
        }, SCREEN_CAPTURE_TIMEOUT_MS);
        await invoke("start_screen_capture");
      }
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : CAPTURE_FAILED_MESSAGE);
      awaiting.current = false;
      selectionHandled.current = false;
      setIsScreenshotLoading(false);
    }
  }, [handleScreenshotSubmit]);

  useEffect(() => {
    const stops: Array<() => void> = [];
    let gone = false;
    const add = (event: string, handler: (payload: unknown) => void) =>
      listen(event, handler)
        .then((stop) => (gone ? stop() : stops.push(stop)))
        .catch((failure: unknown) => console.debug(`Event ${event} unavailable:`, failure));
    void add("captured-selection", (payload) => {
      if (!awaiting.current || selectionHandled.current) return;
      selectionHandled.current = true;
      const cfg = config.current;
      const image = typeof payload === "string" ? payload : "";
      (cfg.mode === "auto" ? handleScreenshotSubmit(image, cfg.autoPrompt) : handleScreenshotSubmit(image))
        .catch((failure: unknown) => console.error("Error processing selection:", failure))
        .finally(() => {
          clearSelectionTimer();
          setIsScreenshotLoading(false);
          awaiting.current = false;
          setTimeout(() => {
            selectionHandled.current = false;
          }, 100);
        });
    });
    void add("capture-closed", () => {
      clearSelectionTimer();
      setIsScreenshotLoading(false);
      awaiting.current = false;
      selectionHandled.current = false;
    });
    return () => {
      gone = true;
      stops.forEach((stop) => stop());
      clearSelectionTimer();
    };
  }, [handleScreenshotSubmit]);

  const handleOpenScreenSettings = useCallback(async () => {
    try {
      await openScreenRecordingSettings();
    } catch (failure) {
      console.error("Failed to open screen capture settings:", failure);
    }
    setError(screenCaptureSettingsMessage());
  }, []);

  return {
    input,
    setInput,
    isLoading,
    error,
    attachedFiles,
    addFile,
    removeFile: (id: string) => setAttached((files) => files.filter((f) => f.id !== id)),
    clearFiles: () => setAttached(() => []),
    submit,
    cancel,
    setState: (patch: { error?: string | null; isLoading?: boolean; input?: string }) => {
      if (patch.error !== undefined) setError(patch.error);
      if (patch.isLoading !== undefined) setIsLoading(patch.isLoading);
      if (patch.input !== undefined) setInput(patch.input);
    },
    isRecording,
    setIsRecording,
    micOpen,
    setMicOpen,
    screenshotConfiguration,
    setScreenshotConfiguration,
    handleScreenshotSubmit,
    handleFileSelect,
    handleKeyPress,
    handlePaste,
    isFilesPopoverOpen,
    setIsFilesPopoverOpen,
    onRemoveAllFiles: () => {
      setAttached(() => []);
      setIsFilesPopoverOpen(false);
    },
    inputRef,
    captureScreenshot,
    isScreenshotLoading,
    screenPermissionBlocked,
    handleOpenScreenSettings,
    screenPermissionSettingsLabel: PERMISSION_SETTINGS_LABELS.screen_capture,
    messagesEndRef,
    selectedSttProvider,
    allSttProviders,
    selectedAudioDevices,
  };
}

/** The screenshot configuration with one change handler per field, and the provider selections. */
export function useSettings() {
  const app = useApp();
  const { screenshotConfiguration, setScreenshotConfiguration } = app;
  const write = (next: ScreenshotConfig) => {
    setScreenshotConfiguration(next);
    safeLocalStorage.setItem(STORAGE_KEYS.SCREENSHOT_CONFIG, JSON.stringify(next));
  };
  return {
    screenshotConfiguration,
    setScreenshotConfiguration,
    handleScreenshotModeChange: (mode: ScreenshotConfig["mode"]) => write({ ...screenshotConfiguration, mode }),
    handleScreenshotPromptChange: (autoPrompt: string) => write({ ...screenshotConfiguration, autoPrompt }),
    handleScreenshotEnabledChange: (enabled: boolean) => write({ ...screenshotConfiguration, enabled }),
    allAiProviders: app.allAiProviders,
    allSttProviders: app.allSttProviders,
    selectedAIProvider: app.selectedAIProvider,
    selectedSttProvider: app.selectedSttProvider,
    onSetSelectedAIProvider: app.onSetSelectedAIProvider,
    onSetSelectedSttProvider: app.onSetSelectedSttProvider,
  };
}
