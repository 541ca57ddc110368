import { RefreshCw } from "lucide-react";
import { Button } from "@/components/ui/button";
import { LogoMark, Wordmark } from "@/components/brand/Logo";
import { DragButton } from "@/app/layout/DragButton";

export interface ErrorLayoutProps {
  isCompact?: boolean;
  /** Accepted for the boundaries' convenience; not shown. */
  error?: unknown;
}

function reloadWindow(): void {
  window.location.reload();
}

export function ErrorLayout({ isCompact = false }: ErrorLayoutProps) {
  if (isCompact) {
    return (
      <div className="flex h-full w-full items-center gap-3 px-3">
        <LogoMark />
        <p className="flex-1 text-sm">Oops! Something went wrong. Click reload to restart the app.</p>
        <Button variant="ghost" size="icon" aria-label="Reload" onClick={reloadWindow}>
          <RefreshCw />
        </Button>
        <DragButton />
      </div>
    );
  }
  return (
    <div className="flex h-full w-full items-center justify-center bg-background">
      <div className="flex w-full max-w-[600px] flex-col items-center gap-3 text-center">
        <Wordmark />
        <h1 className="text-3xl font-semibold">Oops!</h1>
        <p className="text-lg">Something unexpected happened</p>
        <p className="text-muted-foreground">Don&apos;t worry! Just click the reload button below to restart the app.</p>
        <Button className="w-[200px]" onClick={reloadWindow}>
          <RefreshCw /> Reload
        </Button>
      </div>
    </div>
  );
}
