import { RotateCcw } from "lucide-react";
import { PageLayout } from "@/app/layout/PageLayout";
import { Card, Switch } from "@/components/ui";
import { TipButton } from "@/components/ui/tip-button";
import { formatShortcutKeyForDisplay, type ShortcutAction } from "@/lib/settings/shortcuts";
import { cn } from "@/lib/utils";
import { CursorSetting } from "./CursorSetting";
import { MOVE_WINDOW_ACTION } from "./recorder";
import { ShortcutRecorder } from "./ShortcutRecorder";
import { useShortcutBindings } from "./useShortcutBindings";

function ShortcutCard({ action, page }: { action: ShortcutAction; page: ReturnType<typeof useShortcutBindings> }) {
  const binding = page.bindingOf(action);
  const shown = formatShortcutKeyForDisplay(binding.key) + (action.id === MOVE_WINDOW_ACTION ? " + (← ↑ ↓ →)" : "");
  return (
    <Card
      data-testid="shortcut-card"
      aria-label={action.name}
      role="group"
      className={cn("gap-3 p-4", !binding.enabled && "opacity-60")}
    >
      <div className="flex flex-col gap-0.5">
        <h3 className="text-sm font-semibold">{action.name}</h3>
        <p className="text-xs text-muted-foreground">{action.description}</p>
      </div>
      {page.editing === action.id ? (
        <ShortcutRecorder
          action={action.id}
          disabled={page.busy}
          onSave={(key) => void page.accept(action, key)}
          onCancel={page.cancelEditing}
        />
      ) : (
        <div className="flex items-center gap-3">
          <Switch
            aria-label={`Enable ${action.name}`}
            checked={binding.enabled}
            disabled={page.busy}
            onCheckedChange={(on) => void page.toggle(action, on)}
          />
          <kbd data-testid="shortcut-key" className="flex-1 font-mono text-sm">
            {shown}
          </kbd>
          <TipButton tip="Change this shortcut" variant="outline" size="sm" disabled={page.busy} onClick={() => page.startEditing(action.id)}>
            Change
          </TipButton>
        </div>
      )}
    </Card>
  );
}

/** "Cursor & Keyboard Shortcuts": the pointer setting and the global shortcuts with their recorder. */
export default function Shortcuts() {
  const page = useShortcutBindings();
  const n = page.actions.length;
  return (
    <PageLayout title="Cursor & Keyboard Shortcuts" description="Manage your cursor and keyboard shortcuts">
      <div className="flex flex-col gap-8">
        <CursorSetting />
        <section aria-label="Keyboard Shortcuts" className="flex flex-col gap-3">
          <div className="flex items-start justify-between gap-4">
            <div>
              <h2 className="font-semibold">Keyboard Shortcuts</h2>
              <p className="text-sm text-muted-foreground">{`${n} ${n === 1 ? "shortcut" : "shortcuts"} configured`}</p>
            </div>
            <TipButton tip="Reset all shortcuts to platform defaults" variant="outline" size="sm" disabled={page.busy} onClick={() => void page.reset()}>
              <RotateCcw />
              Reset
            </TipButton>
          </div>
          {page.messages.length > 0 ? (
            <div role="alert" className="rounded-md border border-destructive px-3 py-2 text-sm text-destructive">
              {page.messages.map((m) => (
                <p key={m}>{m}</p>
              ))}
            </div>
          ) : null}
          <div className="grid grid-cols-1 gap-3 lg:grid-cols-2">
            {page.actions.map((action) => (
              <ShortcutCard key={action.id} action={action} page={page} />
            ))}
          </div>
          <p className="text-xs text-muted-foreground">💡 Shortcuts work globally, even when the app is hidden</p>
        </section>
      </div>
    </PageLayout>
  );
}
