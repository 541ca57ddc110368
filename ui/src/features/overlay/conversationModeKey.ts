/**
 * Ctrl/Cmd+K flips conversation mode, and one press flips it in one place:
 * the interview panel while interview mode listens, else the chat's answer
 * panel when it is open, else the interview panel (showing an error or the
 * setup). Each view asks before it takes the key.
 */

export type ConversationModeKeyOwner = "interview" | "chat";

/** Set on the interview panel's root while interview mode listens. */
export const LISTENING_ATTRIBUTE = "data-listening";

export function isConversationModeKey(event: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey">): boolean {
  return (event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "k";
}

/** Which view the key belongs to now, read from the page. */
export function conversationModeKeyOwner(root: ParentNode = document): ConversationModeKeyOwner | null {
  const interview = root.querySelector('[data-slot="overlay-listen-popover"]');
  if (interview?.getAttribute(LISTENING_ATTRIBUTE) === "true") return "interview";
  if (root.querySelector('[data-slot="overlay-completion-panel"]')) return "chat";
  return interview ? "interview" : null;
}
