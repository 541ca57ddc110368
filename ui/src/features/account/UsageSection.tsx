import { PageHeader } from "@/app/layout/PageLayout";
import { Button } from "@/components/ui/button";
import { Skeleton } from "@/components/ui/skeleton";
import { formatDollars, formatTier, useManagedUsage } from "@/features/interview/usage";
import { QuotaChip } from "@/features/interview/UsageViews";

function Cell({ label, value }: { label: string; value: string }) {
  return (
    <div className="flex flex-col gap-0.5 rounded-xl bg-qv-fog px-3 py-2">
      <span className="text-xs text-muted-foreground">{label}</span>
      <span className="text-sm font-medium">{value}</span>
    </div>
  );
}

/** The plan and what this period used of it. */
export function UsageSection() {
  const { usage, loading, error, refresh } = useManagedUsage();
  let body;
  if (usage) {
    const minutes = `${usage.minutes_used ?? 0}/${usage.quota_minutes ?? "—"}`;
    const spend = `${formatDollars(usage.current_period_spend_cents)} / ${formatDollars(usage.monthly_budget_cents)}`;
    const plan = (usage.tier ?? "")
      .split(/\s+/)
      .filter((w) => w !== "")
      .map((w) => formatTier(w))
      .join(" ");
    body = (
      <div className="grid grid-cols-2 gap-2 md:grid-cols-4">
        <Cell label="Plan" value={plan} />
        <Cell label="Minutes" value={minutes} />
        <Cell label="This period" value={spend} />
        <Cell label="Resets" value={String(usage.reset_date ?? "")} />
      </div>
    );
  } else if (error) {
    body = (
      <div className="flex items-center gap-3 text-sm">
        <span>Could not load usage right now.</span>
        <Button variant="outline" size="sm" onClick={() => void refresh(true)}>
          Retry
        </Button>
      </div>
    );
  } else if (loading) {
    body = (
      <div className="grid grid-cols-3 gap-2">
        {[0, 1, 2].map((i) => (
          <Skeleton key={i} className="h-12" />
        ))}
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-3" data-slot="usage-section">
      <PageHeader
        title="Usage"
        description="Managed AI and cloud STT are active. Models are selected server-side for your plan."
        rightSlot={<QuotaChip />}
      />
      {body}
    </div>
  );
}
