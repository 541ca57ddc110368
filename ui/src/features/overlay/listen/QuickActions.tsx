/** One-click follow-up prompts under an answer, which the user can add and remove. */
import { memo, useState } from "react";
import { Plus, X } from "lucide-react";
import { cn } from "@/lib/utils";
import { bindOverlayKeyboardFocusHandlers } from "../keyboard";

export const QuickActions = memo(function QuickActions({
  actions,
  onActionClick,
  onAddAction,
  onRemoveAction,
  isManaging,
  setIsManaging,
  show,
  setShow,
}: {
  actions: string[];
  onActionClick: (label: string) => void;
  onAddAction: (label: string) => void;
  onRemoveAction: (label: string) => void;
  isManaging: boolean;
  setIsManaging: (on: boolean) => void;
  show: boolean;
  setShow: (on: boolean) => void;
}) {
  const [text, setText] = useState("");
  const add = () => {
    const trimmed = text.trim();
    if (trimmed === "") return;
    onAddAction(trimmed);
    setText("");
  };
  const inputHandlers = bindOverlayKeyboardFocusHandlers<HTMLInputElement>();
  return (
    <footer className="flex flex-col gap-1.5 border-t border-border px-2 py-1.5 text-xs">
      <div className="flex items-center gap-2">
        <span className="font-medium">Quick Actions</span>
        {show ? (
          <button type="button" className="ml-auto underline" onClick={() => setIsManaging(!isManaging)}>
            {isManaging ? "Done" : "Edit"}
          </button>
        ) : null}
        <button
          type="button"
          className={cn(!show && "ml-auto", "underline")}
          onClick={() => {
            setShow(!show);
            setIsManaging(false);
          }}
        >
          {show ? "Hide" : "Show"}
        </button>
      </div>
      {show ? (
        <div className="flex flex-wrap gap-1">
          {actions.map((action) => (
            <span key={action} className="inline-flex items-center gap-1 rounded-full border border-border px-2 py-0.5">
              <button type="button" onClick={() => (isManaging ? undefined : onActionClick(action))}>
                {action}
              </button>
              {isManaging ? (
                <button type="button" aria-label={`Remove ${action}`} onClick={() => onRemoveAction(action)}>
                  <X className="size-3" />
                </button>
              ) : null}
            </span>
          ))}
          {isManaging ? (
            <span className="inline-flex items-center gap-1">
              <input
                placeholder="Add action..."
                value={text}
                className="rounded border border-border bg-transparent px-1"
                onChange={(e) => setText(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") {
                    e.preventDefault();
                    add();
                  }
                }}
                {...inputHandlers}
              />
              <button type="button" aria-label="Add action" disabled={text.trim() === ""} onClick={add}>
                <Plus className="size-3.5" />
              </button>
            </span>
          ) : null}
        </div>
      ) : null}
    </footer>
  );
});
