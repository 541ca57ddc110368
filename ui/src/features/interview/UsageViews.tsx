import { useEffect, useState } from "react";
import * as Dialog from "@radix-ui/react-dialog";
import { BarChart3 } from "lucide-react";
import { cn } from "@/lib/utils";
import { openExternalUrl } from "@/lib/openExternal";
import {
  PRICING_URL,
  QUOTA_EXCEEDED_EVENT,
  describeQuota,
  formatTokens,
  formatUsd,
  getAiUsageSummary,
  sourceLabel,
  useManagedUsage,
  type AiUsageSummary,
  type UsageQueryRunner,
} from "./usage";

export function QuotaChip({ className }: { className?: string }) {
  const { usage } = useManagedUsage();
  if (!usage) return null;
  const view = describeQuota(usage);
  return (
    <span
      title={view.tooltip}
      data-variant={view.warning ? "destructive" : "secondary"}
      className={cn(
        "inline-flex items-center rounded-full px-2 py-0.5 font-mono text-xs tabular-nums",
        view.warning ? "animate-pulse bg-red-600 text-white" : "bg-neutral-200 text-neutral-900 dark:bg-neutral-800 dark:text-neutral-100",
        className,
      )}
    >
      {view.text}
    </span>
  );
}

export function UpgradeModal() {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    const onQuota = () => setOpen(true);
    window.addEventListener(QUOTA_EXCEEDED_EVENT, onQuota);
    return () => window.removeEventListener(QUOTA_EXCEEDED_EVENT, onQuota);
  }, []);

  const viewPlans = async () => {
    try {
      await openExternalUrl(PRICING_URL);
    } catch (err) {
      console.error("Failed to open pricing URL:", err);
      window.open(PRICING_URL, "_blank", "noopener,noreferrer");
    }
    setOpen(false);
  };

  return (
    <Dialog.Root open={open} onOpenChange={setOpen}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 bg-black/40" />
        <Dialog.Content className="fixed left-1/2 top-1/2 w-[min(90vw,420px)] -translate-x-1/2 -translate-y-1/2 rounded-xl bg-white p-5 shadow-xl dark:bg-neutral-900">
          <Dialog.Title className="text-base font-semibold">Monthly usage limit reached</Dialog.Title>
          <Dialog.Description className="mt-2 text-sm text-neutral-600 dark:text-neutral-300">
            You have used your included managed API quota for this billing period. Upgrade your plan to keep interview
            assistance running without interruption.
          </Dialog.Description>
          <div className="mt-4 flex justify-end gap-2">
            <button type="button" className="rounded-md border px-3 py-1.5 text-sm" onClick={() => setOpen(false)}>
              Not now
            </button>
            <button
              type="button"
              className="rounded-md bg-neutral-900 px-3 py-1.5 text-sm text-white dark:bg-white dark:text-neutral-900"
              onClick={() => void viewPlans()}
            >
              View plans
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function Tile({ label, value, sub }: { label: string; value: string; sub?: string }) {
  return (
    <div className="rounded-lg border p-3">
      <div className="text-xs text-neutral-500">{label}</div>
      <div className="text-lg font-semibold tabular-nums">{value}</div>
      {sub ? <div className="text-xs text-neutral-500">{sub}</div> : null}
    </div>
  );
}

export function DashboardUsageStats({ db }: { db: () => Promise<UsageQueryRunner> }) {
  const [loading, setLoading] = useState(true);
  const [summary, setSummary] = useState<AiUsageSummary | null>(null);

  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const result = await getAiUsageSummary(await db());
        if (live) setSummary(result);
      } catch (err) {
        console.error("Failed to load usage stats:", err);
      } finally {
        if (live) setLoading(false);
      }
    })();
    return () => {
      live = false;
    };
  }, [db]);

  return (
    <section className="rounded-xl border p-4">
      <header className="mb-3 flex items-start gap-2">
        <BarChart3 className="mt-0.5 h-4 w-4" aria-hidden />
        <div>
          <h3 className="text-sm font-semibold">AI usage estimates</h3>
          <p className="text-xs text-neutral-500">
            Token and cost estimates from your configured models. Figures are approximate — check your provider billing
            for actual charges.
          </p>
        </div>
      </header>
      {loading ? (
        <div data-testid="usage-loading" className="grid grid-cols-4 gap-2">
          {[0, 1, 2, 3].map((i) => (
            <div key={i} className="h-14 animate-pulse rounded-lg bg-neutral-200 dark:bg-neutral-800" />
          ))}
          <div className="col-span-4 h-24 animate-pulse rounded-lg bg-neutral-200 dark:bg-neutral-800" />
        </div>
      ) : !summary || summary.totalRequests === 0 ? (
        <p className="text-sm text-neutral-500">
          No AI usage recorded yet. Estimates appear after interview answers, chat, or prompt generation.
        </p>
      ) : (
        <div className="space-y-4">
          <div className="grid grid-cols-4 gap-2">
            <Tile label="Total requests" value={String(summary.totalRequests)} />
            <Tile label="Input tokens" value={formatTokens(summary.totalInputTokens)} />
            <Tile label="Output tokens" value={formatTokens(summary.totalOutputTokens)} />
            <Tile
              label="Est. cost (7 days)"
              value={formatUsd(summary.last7DaysCostUsd)}
              sub={`All time: ${formatUsd(summary.totalEstimatedCostUsd)}`}
            />
          </div>
          {summary.byModel.length > 0 ? (
            <div>
              <h4 className="mb-1 text-xs font-semibold">By model</h4>
              <table className="w-full text-xs">
                <thead>
                  <tr>
                    <th className="text-left">Model</th>
                    <th className="text-left">Requests</th>
                    <th className="text-left">Tokens</th>
                    <th className="text-right">Est. cost</th>
                  </tr>
                </thead>
                <tbody>
                  {summary.byModel.slice(0, 8).map((m) => (
                    <tr key={`${m.providerId}::${m.modelId}`}>
                      <td>
                        <div>{m.modelId}</div>
                        <div className="text-[10px] text-neutral-500">{m.providerId}</div>
                      </td>
                      <td>{m.requests}</td>
                      <td>{formatTokens(m.inputTokens + m.outputTokens)}</td>
                      <td className="text-right">{formatUsd(m.estimatedCostUsd)}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          ) : null}
          {summary.recent.length > 0 ? (
            <div>
              <h4 className="mb-1 text-xs font-semibold">Recent activity</h4>
              <ul className="space-y-1 text-xs">
                {summary.recent.slice(0, 5).map((r) => (
                  <li key={r.id} className="flex justify-between">
                    <span>
                      {sourceLabel(r.source)} · {r.modelId}
                      {r.hadImage ? " · screenshot" : ""}
                    </span>
                    <span>{formatUsd(r.estimatedCostUsd)}</span>
                  </li>
                ))}
              </ul>
            </div>
          ) : null}
        </div>
      )}
    </section>
  );
}
