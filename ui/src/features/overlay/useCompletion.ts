/**
 * The overlay bar's text chat: typed questions, attachments and screenshots
 * go to the AI service, the streamed answer is shown as it arrives, and each
 * question-and-answer exchange is kept in the current saved conversation.
 */
import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ChangeEvent,
  type ClipboardEvent,
  type KeyboardEvent,
} from "react";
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
  generateConversationId,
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
import { CONVERSATION_SELECTED_KEY } from "@/lib/settings/keys";
import { getResponseSettings, type ScreenshotConfig } from "@/lib/settings/preferences";
import {
  ARROW_SCROLL_STEP,
  CAPTURE_FAILED_MESSAGE,
  GENERIC_ERROR,
  MAX_FILES,
  REFOCUS_DELAY_MS,
  SAVE_FAILED_MESSAGE,
  SCREENSHOT_ERROR,
  dispatchQuotaExceededIfNeeded,
  errorMessageOr,
  getInterviewScreenshotDelegate,
  AttachmentReader,
  appendWithinLimit,
  isAcceptedChatFile,
  nextAttachmentId,
  attachmentFromFile,
  pastedImageFiles,
  shouldFallbackToSelectionMode,
  tooManyFilesMessage,
  type Attachment,
} from "./chatShared";
import { conversationModeKeyOwner, isConversationModeKey } from "./conversationModeKey";
import { useWindowResize } from "./geometry";
import { shouldBypassGlobalKeydown } from "./keyboard";
import { useChatShortcuts } from "./shortcutEvents";

export interface CompletionState {
  input: string;
  response: string;
  isLoading: boolean;
  error: string | null;
  attachedFiles: Attachment[];
  currentConversationId: string | null;
  conversationHistory: ChatMessage[];
  enableVAD: boolean;
  messageHistoryOpen: boolean;
  isFilesPopoverOpen: boolean;
  completionPanelExpanded: boolean;
  isScreenshotLoading: boolean;
  screenPermissionBlocked: boolean;
  keepEngaged: boolean;
}

const INITIAL: CompletionState = {
  input: "",
  response: "",
  isLoading: false,
  error: null,
  attachedFiles: [],
  currentConversationId: null,
  conversationHistory: [],
  enableVAD: false,
  messageHistoryOpen: false,
  isFilesPopoverOpen: false,
  completionPanelExpanded: true,
  isScreenshotLoading: false,
  screenPermissionBlocked: false,
  keepEngaged: false,
};

function toHistoryMessage({ role, content }: ChatMessage): ChatHistoryMessage {
  return { role: role === "assistant" ? "assistant" : "user", content };
}

/**
 * Clears what was sent once its exchange is saved, and only that: a question
 * typed or files attached while the save ran stay.
 */
export function afterSent(question: string, sent: readonly Attachment[]): (s: CompletionState) => Partial<CompletionState> {
  const sentIds = new Set(sent.map((f) => f.id));
  return (s) => ({
    input: s.input === question ? "" : s.input,
    attachedFiles: s.attachedFiles.filter((f) => !sentIds.has(f.id)),
  });
}

function firstChars(text: string, n: number): string {
  return text.slice(0, n);
}

export function useCompletion() {
  const { systemPrompt, screenshotConfiguration, setScreenshotConfiguration } = useApp();
  const [state, setFullState] = useState<CompletionState>(INITIAL);
  const stateRef = useRef(state);
  stateRef.current = state;

  const setState = useCallback((patch: Partial<CompletionState> | ((s: CompletionState) => Partial<CompletionState>)) => {
    setFullState((current) => {
      const next = { ...current, ...(typeof patch === "function" ? patch(current) : patch) };
      // An empty list closes the files panel.
      if (next.attachedFiles.length === 0) next.isFilesPopoverOpen = false;
      stateRef.current = next;
      return next;
    });
  }, []);

  const inputRef = useRef<HTMLInputElement | null>(null);
  const scrollAreaRef = useRef<HTMLDivElement | null>(null);
  const lastSubmit = useRef(0);
  const currentRequest = useRef<string | null>(null);
  const abortRef = useRef<AbortController | null>(null);
  const awaitingCapture = useRef(false);
  const selectionHandled = useRef(false);
  const screenshotConfig = useRef<ScreenshotConfig>(screenshotConfiguration);
  screenshotConfig.current = screenshotConfiguration;
  const systemPromptRef = useRef(systemPrompt);
  systemPromptRef.current = systemPrompt;

  const { resizeWindow } = useWindowResize();

  const focusInputLater = useCallback(() => {
    setTimeout(() => inputRef.current?.focus(), REFOCUS_DELAY_MS);
  }, []);

  // Streamed pieces wait here and join the response once per frame.
  const unshownPieces = useRef("");
  const [responseFrame] = useState(
    () =>
      new FrameTask(() => {
        const pieces = unshownPieces.current;
        unshownPieces.current = "";
        if (pieces !== "") setState((s) => ({ response: s.response + pieces }));
      }),
  );
  const appendResponse = useCallback(
    (piece: string) => {
      unshownPieces.current += piece;
      responseFrame.schedule();
    },
    [responseFrame],
  );
  const dropUnshownPieces = useCallback(() => {
    responseFrame.cancel();
    unshownPieces.current = "";
  }, [responseFrame]);
  useEffect(() => dropUnshownPieces, [dropUnshownPieces]);

  const startRequest = useCallback(() => {
    dropUnshownPieces();
    const id = generateRequestId();
    currentRequest.current = id;
    abortRef.current?.abort();
    const controller = new AbortController();
    abortRef.current = controller;
    return { id, controller };
  }, [dropUnshownPieces]);

  const isCurrent = (id: string, controller: AbortController) =>
    currentRequest.current === id && !controller.signal.aborted;

  // ---- saving ----

  const saveExchange = useCallback(async (question: string, answer: string) => {
    if (!question || !answer) {
      console.error("Cannot save conversation: missing message content");
      return;
    }
    const { currentConversationId, conversationHistory } = stateRef.current;
    const id = currentConversationId ?? generateConversationId("chat");
    const now = Date.now();
    const messages: ChatMessage[] = [
      ...conversationHistory,
      { id: `msg_${now}_user`, role: "user", content: question, timestamp: now },
      {
        id: `msg_${now + MESSAGE_ID_OFFSET}_assistant`,
        role: "assistant",
        content: answer,
        timestamp: now + MESSAGE_ID_OFFSET,
      },
    ];
    let stored: Conversation | undefined;
    if (currentConversationId) {
      try {
        stored = await getConversationById(currentConversationId);
      } catch (error) {
        console.error("Failed to get existing conversation:", error);
      }
    }
    const title =
      conversationHistory.length === 0
        ? generateConversationTitle(question)
        : (stored?.title ?? generateConversationTitle(question));
    try {
      await saveConversation({ id, title, messages, createdAt: stored?.createdAt ?? now, updatedAt: now });
      setState({ currentConversationId: id, conversationHistory: messages });
    } catch (error) {
      console.error("Failed to save conversation:", error);
      setState({ error: SAVE_FAILED_MESSAGE });
    }
  }, [setState]);

  // ---- submitting ----

  const submit = useCallback(
    async (text?: string) => {
      const current = stateRef.current;
      const message = text ?? current.input;
      if (message.trim() === "" || current.isLoading) return;
      const now = Date.now();
      if (now - lastSubmit.current < CHAT_SUBMIT_DEBOUNCE_MS) return;
      lastSubmit.current = now;
      if (text !== undefined) setState({ input: text });

      const { id, controller } = startRequest();
      try {
        const history = current.conversationHistory.map(toHistoryMessage);
        const { userMessage, imagesBase64 } = buildUserMessageWithAttachments(message, current.attachedFiles);
        setState({ isLoading: true, error: null, response: "", completionPanelExpanded: true });
        void trackAiRequest("started", { mode: "completion" });
        let full = "";
        try {
          const prompt = systemPromptRef.current;
          for await (const piece of fetchAIResponse({
            ...(prompt ? { systemPrompt: prompt } : {}),
            history,
            userMessage,
            imagesBase64,
            signal: controller.signal,
          })) {
            if (!isCurrent(id, controller)) return;
            full += piece;
            appendResponse(piece);
          }
          responseFrame.flush();
        } catch (error) {
          void trackAiRequest("failed", { mode: "completion", error: firstChars(errorText(error), 120) || "unknown" });
          if (isCurrent(id, controller)) {
            responseFrame.flush();
            if (dispatchQuotaExceededIfNeeded(error)) setState({ isLoading: false, error: null });
            else setState({ isLoading: false, error: errorMessageOr(error, GENERIC_ERROR) });
          }
          return;
        }
        void trackAiRequest("completed", { mode: "completion" });
        if (!isCurrent(id, controller)) return;
        setState({ isLoading: false });
        focusInputLater();
        if (full !== "") {
          void refreshManagedUsageAfterChat();
          await saveExchange(message, full);
          setState(afterSent(message, current.attachedFiles));
        }
      } catch (error) {
        if (!isCurrent(id, controller)) return;
        if (dispatchQuotaExceededIfNeeded(error)) setState({ isLoading: false, error: null });
        else setState({ isLoading: false, error: error instanceof Error ? error.message || GENERIC_ERROR : GENERIC_ERROR });
      }
    },
    [focusInputLater, saveExchange, setState, startRequest],
  );

  const cancel = useCallback(() => {
    // What has arrived stays shown.
    responseFrame.flush();
    abortRef.current?.abort();
    abortRef.current = null;
    currentRequest.current = null;
    setState({ isLoading: false });
  }, [responseFrame, setState]);

  const reset = useCallback(() => {
    if (stateRef.current.keepEngaged) return;
    cancel();
    setState({ completionPanelExpanded: true, input: "", response: "", error: null, attachedFiles: [], screenPermissionBlocked: false });
  }, [cancel, setState]);

  const startNewConversation = useCallback(() => {
    setState({
      completionPanelExpanded: true,
      currentConversationId: null,
      conversationHistory: [],
      input: "",
      response: "",
      error: null,
      screenPermissionBlocked: false,
      isLoading: false,
      attachedFiles: [],
    });
  }, [setState]);

  const loadConversation = useCallback(
    (conversation: Conversation) => {
      setState({
        currentConversationId: conversation.id,
        conversationHistory: conversation.messages,
        input: "",
        response: "",
        error: null,
        isLoading: false,
      });
    },
    [setState],
  );

  // Conversations opened from the dashboard.
  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      if (event.key !== CONVERSATION_SELECTED_KEY || !event.newValue) return;
      let id: unknown;
      try {
        id = (JSON.parse(event.newValue) as { id?: unknown } | null)?.id;
      } catch (error) {
        console.error("Failed to parse conversation selection:", error);
        return;
      }
      if (typeof id !== "string") return;
      getConversationById(id)
        .then((conversation) => {
          if (conversation) loadConversation(conversation);
        })
        .catch((error: unknown) => console.error("Failed to load selected conversation:", error));
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, [loadConversation]);

  // Unmounting abandons the running request.
  useEffect(
    () => () => {
      abortRef.current?.abort();
      currentRequest.current = null;
    },
    [],
  );

  // ---- attachments ----

  const reader = useRef(new AttachmentReader());
  const attach = useCallback(
    (attachment: Attachment) => setState((s) => ({ attachedFiles: appendWithinLimit(s.attachedFiles, attachment) })),
    [setState],
  );
  const addFile = useCallback(
    async (file: File) => {
      const attachment = await attachmentFromFile(file);
      if (attachment) attach(attachment);
    },
    [attach],
  );

  const removeFile = useCallback(
    (id: string) => setState((s) => ({ attachedFiles: s.attachedFiles.filter((f) => f.id !== id) })),
    [setState],
  );
  const clearFiles = useCallback(() => setState({ attachedFiles: [] }), [setState]);
  const onRemoveAllFiles = useCallback(() => setState({ attachedFiles: [], isFilesPopoverOpen: false }), [setState]);

  const handleFileSelect = useCallback(
    (event: ChangeEvent<HTMLInputElement>) => {
      const chosen = Array.from(event.target.files ?? []).filter(isAcceptedChatFile);
      reader.current.take(stateRef.current.attachedFiles.length, chosen, attach);
      event.target.value = "";
    },
    [attach],
  );

  const handlePaste = useCallback(
    (event: ClipboardEvent) => {
      const files = pastedImageFiles(event);
      if (files.length === 0) return;
      event.preventDefault();
      reader.current.take(stateRef.current.attachedFiles.length, files, attach);
    },
    [attach],
  );

  const handleKeyPress = useCallback(
    (event: KeyboardEvent) => {
      if (event.key !== "Enter" || event.shiftKey) return;
      event.preventDefault();
      const { isLoading, input } = stateRef.current;
      if (!isLoading && input.trim() !== "") void submit();
    },
    [submit],
  );

  // ---- screenshots ----

  const handleScreenshotSubmit = useCallback(
    async (image: string, prompt?: string) => {
      try {
        const interview = getInterviewScreenshotDelegate();
        if (interview?.isActive()) {
          await interview.submit(image, prompt);
          return;
        }
        if (stateRef.current.attachedFiles.length >= MAX_FILES) {
          setState({ error: tooManyFilesMessage() });
          return;
        }
        const now = Date.now();
        const shot: Attachment = {
          id: nextAttachmentId(now),
          name: `screenshot_${now}.png`,
          type: "image/png",
          base64: image,
          size: image.length,
        };
        if (!prompt || prompt.trim() === "") {
          setState((s) => ({ attachedFiles: [...s.attachedFiles, shot] }));
          return;
        }
        // A screenshot with a prompt is asked at once and supersedes a running answer.
        const { id, controller } = startRequest();
        const history = stateRef.current.conversationHistory.map(toHistoryMessage);
        setState({ input: prompt, isLoading: true, error: null, response: "", completionPanelExpanded: true });
        void trackAiRequest("started", { mode: "completion" });
        let full = "";
        try {
          const sp = systemPromptRef.current;
          for await (const piece of fetchAIResponse({
            ...(sp ? { systemPrompt: sp } : {}),
            history,
            userMessage: prompt,
            imagesBase64: [image],
            signal: controller.signal,
          })) {
            if (!isCurrent(id, controller)) return;
            full += piece;
            appendResponse(piece);
          }
          responseFrame.flush();
          void trackAiRequest("completed", { mode: "completion" });
          if (!isCurrent(id, controller)) return;
          setState({ isLoading: false });
          focusInputLater();
          if (full !== "") {
            await saveExchange(prompt, full);
            setState(afterSent(prompt, []));
          }
        } catch (error) {
          void trackAiRequest("failed", { mode: "completion", error: firstChars(errorText(error), 120) || "unknown" });
          if (isCurrent(id, controller)) {
            responseFrame.flush();
            if (dispatchQuotaExceededIfNeeded(error)) setState({ isLoading: false });
            else setState({ error: errorMessageOr(error, GENERIC_ERROR) });
          }
        } finally {
          if (isCurrent(id, controller)) setState({ isLoading: false });
        }
      } catch (error) {
        console.error("Failed to process screenshot:", error);
        setState({ error: errorMessageOr(error, SCREENSHOT_ERROR), isLoading: false });
      }
    },
    [focusInputLater, saveExchange, setState, startRequest],
  );

  const captureScreenshot = useCallback(async () => {
    const config = screenshotConfig.current;
    awaitingCapture.current = true;
    // A new capture takes the place of an earlier notice of no access.
    setState((s) => ({ isScreenshotLoading: true, screenPermissionBlocked: false, error: s.screenPermissionBlocked ? null : s.error }));
    let fellBack = false;
    try {
      if (!(await ensureScreenRecordingAccess({ openSettingsIfDenied: false }))) {
        awaitingCapture.current = false;
        setState({ screenPermissionBlocked: true, error: screenCaptureBlockedMessage(), isScreenshotLoading: false });
        return;
      }
      if (!config.enabled) {
        selectionHandled.current = false;
        await invoke("start_screen_capture");
        return;
      }
      let image: string;
      try {
        image = await invoke<string>("capture_to_base64");
      } catch (error) {
        if (shouldFallbackToSelectionMode(errorText(error))) {
          fellBack = true;
          selectionHandled.current = false;
          setState({ error: null });
          await invoke("start_screen_capture");
          return;
        }
        throw error;
      }
      if (config.mode === "auto") await handleScreenshotSubmit(image, config.autoPrompt);
      else await handleScreenshotSubmit(image);
      awaitingCapture.current = false;
    } catch {
      let granted = true;
      try {
        granted = (await invoke<boolean>("probe_screen_capture_access")) !== false;
      } catch {
        granted = true;
      }
      if (granted) setState({ error: CAPTURE_FAILED_MESSAGE });
      else setState({ screenPermissionBlocked: true, error: screenCaptureBlockedMessage() });
      selectionHandled.current = false;
      awaitingCapture.current = false;
      fellBack = false;
      setState({ isScreenshotLoading: false });
      return;
    }
    if (config.enabled && !fellBack) setState({ isScreenshotLoading: false });
  }, [handleScreenshotSubmit, setState]);

  // Capture results reach every window; only a capture started here takes one.
  useEffect(() => {
    const stops: Array<() => void> = [];
    let gone = false;
    const add = (event: string, handler: (payload: unknown) => void) =>
      listen(event, handler)
        .then((stop) => (gone ? stop() : stops.push(stop)))
        .catch((error: unknown) => console.debug(`Event ${event} unavailable:`, error));
    void add("captured-selection", (payload) => {
      if (!awaitingCapture.current || selectionHandled.current) return;
      selectionHandled.current = true;
      const config = screenshotConfig.current;
      const image = typeof payload === "string" ? payload : "";
      const run = config.mode === "auto" ? handleScreenshotSubmit(image, config.autoPrompt) : handleScreenshotSubmit(image);
      run
        .catch((error: unknown) => console.error("Error processing selection:", error))
        .finally(() => {
          setState({ isScreenshotLoading: false });
          awaitingCapture.current = false;
          setTimeout(() => {
            selectionHandled.current = false;
          }, 100);
        });
    });
    void add("capture-closed", () => {
      setState({ isScreenshotLoading: false });
      awaitingCapture.current = false;
      selectionHandled.current = false;
    });
    return () => {
      gone = true;
      stops.forEach((stop) => stop());
    };
  }, [handleScreenshotSubmit, setState]);

  const handleOpenScreenSettings = useCallback(async () => {
    try {
      await openScreenRecordingSettings();
    } catch (error) {
      console.error("Failed to open screen capture settings:", error);
    }
    setState({ error: screenCaptureSettingsMessage() });
  }, [setState]);

  // ---- shortcuts, keys and scrolling ----

  const setEnableVAD = useCallback((on: boolean) => setState({ enableVAD: on }), [setState]);
  useChatShortcuts({
    inputRef,
    onVoiceInput: () => setState((s) => ({ enableVAD: !s.enableVAD })),
    onScreenshot: () => void captureScreenshot(),
  });

  const isPopoverOpen = state.isLoading || state.response !== "" || state.error !== null || state.keepEngaged;
  const completionPanelVisible = isPopoverOpen && state.completionPanelExpanded;

  const viewport = () =>
    scrollAreaRef.current?.querySelector<HTMLElement>("[data-radix-scroll-area-viewport]") ?? scrollAreaRef.current;

  useEffect(() => {
    if (!completionPanelVisible) return;
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (shouldBypassGlobalKeydown(event)) return;
      if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        event.preventDefault();
        viewport()?.scrollBy({ top: event.key === "ArrowDown" ? ARROW_SCROLL_STEP : -ARROW_SCROLL_STEP, behavior: "smooth" });
      } else if (isConversationModeKey(event) && conversationModeKeyOwner() === "chat") {
        event.preventDefault();
        setState((s) => ({ keepEngaged: !s.keepEngaged }));
        focusInputLater();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [completionPanelVisible, focusInputLater, setState]);

  useEffect(() => {
    if (state.keepEngaged || !completionPanelVisible) return;
    if (!getResponseSettings().autoScroll) return;
    const el = viewport();
    el?.scrollTo?.({ top: el.scrollHeight, behavior: "smooth" });
  }, [state.response, state.keepEngaged, completionPanelVisible]);

  const anyPanel = completionPanelVisible || state.messageHistoryOpen || state.isFilesPopoverOpen;
  useEffect(() => {
    resizeWindow(anyPanel);
  }, [anyPanel, resizeWindow]);

  return useMemo(
    () => ({
      ...state,
      setInput: (input: string) => setState({ input }),
      setResponse: (response: string) => setState({ response }),
      addFile,
      removeFile,
      clearFiles,
      submit,
      cancel,
      reset,
      setState,
      setEnableVAD,
      loadConversation,
      startNewConversation,
      setMessageHistoryOpen: (open: boolean) => setState({ messageHistoryOpen: open }),
      screenshotConfiguration,
      setScreenshotConfiguration,
      handleScreenshotSubmit,
      handleFileSelect,
      handleKeyPress,
      handlePaste,
      isPopoverOpen,
      completionPanelVisible,
      collapseCompletionPanel: () => setState({ completionPanelExpanded: false }),
      expandCompletionPanel: () => setState({ completionPanelExpanded: true }),
      scrollAreaRef,
      resizeWindow,
      setIsFilesPopoverOpen: (open: boolean) => setState({ isFilesPopoverOpen: open }),
      onRemoveAllFiles,
      inputRef,
      captureScreenshot,
      handleOpenScreenSettings,
      screenPermissionSettingsLabel: PERMISSION_SETTINGS_LABELS.screen_capture,
      setKeepEngaged: (on: boolean) => setState({ keepEngaged: on }),
    }),
    [
      state,
      setState,
      addFile,
      removeFile,
      clearFiles,
      submit,
      cancel,
      reset,
      setEnableVAD,
      loadConversation,
      startNewConversation,
      screenshotConfiguration,
      setScreenshotConfiguration,
      handleScreenshotSubmit,
      handleFileSelect,
      handleKeyPress,
      handlePaste,
      isPopoverOpen,
      completionPanelVisible,
      resizeWindow,
      onRemoveAllFiles,
      captureScreenshot,
      handleOpenScreenSettings,
    ],
  );
}

export type CompletionApi = ReturnType<typeof useCompletion>;
