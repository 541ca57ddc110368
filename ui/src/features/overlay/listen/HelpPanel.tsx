/** "Help & Shortcuts": how the current recording mode works and its keys. */
import { memo } from "react";
import { Collapsible } from "./Collapsible";
import { modifierKey } from "./panelLogic";

export const Warning = memo(function Warning({ isVadMode }: { isVadMode: boolean }) {
  const mod = modifierKey();
  const shortcuts: [string, string][] = [
    ["Interview mode", `${mod}+Shift+M`],
    ["Scroll down", "↓"],
    ["Scroll up", "↑"],
    ...(isVadMode ? [] : ([["Tap send", "Enter"], ["Hold record", "Space"], ["Discard", "Esc"]] as [string, string][])),
    ["Toggle view", `${mod}+K`],
  ];
  return (
    <Collapsible title="Help & Shortcuts">
      <div>
        <p className="font-medium">{isVadMode ? "Auto-detect Mode" : "Manual Mode"}</p>
        <p className="text-muted-foreground">
          {isVadMode
            ? "Interviewer speech is detected automatically. When they finish a question, it is transcribed and sent to the AI."
            : "Hold Spacebar to record interviewer audio. Release to send. VAD is off in manual mode."}
        </p>
      </div>
      <div>
        <p className="font-medium">Keyboard Shortcuts</p>
        <ul>
          {shortcuts.map(([name, key]) => (
            <li key={name} className="flex justify-between">
              <span>{name}</span>
              <kbd>{key}</kbd>
            </li>
          ))}
        </ul>
      </div>
      <div>
        <p className="font-medium">Screenshot Feature</p>
        <p>Screenshot: Captures your current screen and attaches it to your next transcription.</p>
        <p>
          The AI will receive both the transcribed audio and the screenshot image, allowing it to provide context-aware responses based on
          what you're viewing.
        </p>
        <p>The screenshot is automatically cleared after each message is sent.</p>
      </div>
      <ul className="text-muted-foreground">
        <li>
          <strong>Tip:</strong> Use Auto-detect for hands-free operation during interviews.
        </li>
        <li>
          <strong>Tip:</strong> Use Manual mode when you need precise control over what gets transcribed.
        </li>
        <li>
          <strong>Tip:</strong> Quick Actions let you send follow-up prompts with one click.
        </li>
        <li>
          <strong>Tip:</strong> Use Screenshot to share your screen context with the AI for more relevant responses.
        </li>
      </ul>
    </Collapsible>
  );
});
