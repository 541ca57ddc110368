import { Check, MoreVertical } from "lucide-react";
import { Button, Card, DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "@/components/ui";
import type { SystemPrompt } from "@/lib/database/system-prompts";
import { cn } from "@/lib/utils";

export function PromptCard({
  prompt,
  selected,
  onSelect,
  onEdit,
  onDelete,
}: {
  prompt: SystemPrompt;
  selected: boolean;
  onSelect: () => void;
  onEdit: () => void;
  onDelete: () => void;
}) {
  return (
    <Card
      role="button"
      tabIndex={0}
      aria-pressed={selected}
      aria-label={prompt.name}
      data-testid="prompt-card"
      className={cn("cursor-pointer gap-2 p-4 hover:bg-accent", selected && "ring-2 ring-qv-blue")}
      onClick={onSelect}
      onKeyDown={(event) => {
        if (event.target === event.currentTarget && (event.key === "Enter" || event.key === " ")) {
          event.preventDefault();
          onSelect();
        }
      }}
    >
      <div className="flex items-start gap-2">
        <h3 className="line-clamp-2 min-w-0 flex-1 font-semibold">{prompt.name}</h3>
        {selected ? <Check className="size-4 shrink-0 text-qv-blue" aria-label="Selected" /> : null}
        <DropdownMenu>
          <DropdownMenuTrigger asChild>
            <Button
              variant="ghost"
              size="icon"
              className="size-7"
              aria-label={`Actions for ${prompt.name}`}
              onClick={(event) => event.stopPropagation()}
              onKeyDown={(event) => event.stopPropagation()}
            >
              <MoreVertical />
            </Button>
          </DropdownMenuTrigger>
          <DropdownMenuContent align="end" className="bg-background" onClick={(event) => event.stopPropagation()}>
            <DropdownMenuItem onSelect={onEdit}>Edit</DropdownMenuItem>
            <DropdownMenuItem className="text-destructive" onSelect={onDelete}>
              Delete
            </DropdownMenuItem>
          </DropdownMenuContent>
        </DropdownMenu>
      </div>
      <p className="line-clamp-3 whitespace-pre-line text-sm text-muted-foreground">{prompt.prompt}</p>
      <span className="text-xs text-muted-foreground">{prompt.created_at}</span>
    </Card>
  );
}
