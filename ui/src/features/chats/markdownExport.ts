/** A saved conversation as a downloadable Markdown file. */
import type { Conversation } from "@/lib/database/conversations";

const RELEASE_DELAY_MS = 1000;

/** The file's text: a header with title, times and count, then one "## ROLE: content" entry per message. */
export function conversationToMarkdown(conversation: Conversation): string {
  const header =
    `# ${conversation.title}\n` +
    "\n" +
    `**Created:** ${new Date(conversation.createdAt).toLocaleString()}\n` +
    `**Updated:** ${new Date(conversation.updatedAt).toLocaleString()}\n` +
    `**Messages:** ${conversation.messages.length}\n` +
    "\n" +
    "---\n" +
    "\n";
  const entries = conversation.messages.map((m) => `## ${m.role.toUpperCase()}: ${m.content}\n`);
  return header + entries.join("\n");
}

/** Letters and digits of the title kept, everything else "_", lower case, at most 16 characters, then ".md". */
export function markdownFileName(title: string): string {
  return title.replace(/[^a-zA-Z0-9]/g, "_").toLowerCase().slice(0, 16) + ".md";
}

/** Offers the conversation to the browser's download as a Markdown file; throws when it cannot. */
export function downloadConversationFile(conversation: Conversation): void {
  const blob = new Blob([conversationToMarkdown(conversation)], { type: "text/markdown" });
  const url = URL.createObjectURL(blob);
  try {
    const link = document.createElement("a");
    link.href = url;
    link.download = markdownFileName(conversation.title);
    document.body.appendChild(link);
    link.click();
    link.remove();
  } finally {
    // The web view reads the file after the click returns; release it a moment later.
    setTimeout(() => URL.revokeObjectURL(url), RELEASE_DELAY_MS);
  }
}
