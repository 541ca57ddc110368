// The interface's view of what the user consumed of the managed AI service:
// a per-window cache of the service's usage figures, shared fetches, polling,
// and the local usage estimates kept in the database.
import { useEffect, useSyncExternalStore } from "react";
import { invoke, errorText } from "@/lib/core";

export interface ManagedUsage {
  tier: string;
  minutes_used?: number;
  quota_minutes?: number;
  current_period_spend_cents: number;
  monthly_budget_cents: number;
  reset_date: string;
  [key: string]: unknown;
}

export const MANAGED_USAGE_MIN_INTERVAL_MS = 30_000;
export const MANAGED_USAGE_POLL_MS = 60_000;
export const MANAGED_USAGE_UPDATED_EVENT = "quorvel:usage-updated";
export const QUOTA_EXCEEDED_EVENT = "quorvel:quota-exceeded";
export const PRICING_URL: string =
  (import.meta.env?.VITE_QUORVEL_PRICING_URL as string | undefined) ?? "https://quorvel.app/#pricing";

/** undefined: nothing fetched yet; null: fetched, but nothing received. */
let cachedUsage: ManagedUsage | null | undefined;
let cachedError: string | null = null;
let lastFetchAt = 0;
let inFlight: Promise<ManagedUsage | null | undefined> | null = null;
const listeners = new Set<() => void>();
let pollTimer: ReturnType<typeof setInterval> | null = null;
let pollSubscribers = 0;

export function resetManagedUsageForTests(): void {
  cachedUsage = undefined;
  cachedError = null;
  lastFetchAt = 0;
  inFlight = null;
  listeners.clear();
  if (pollTimer) clearInterval(pollTimer);
  pollTimer = null;
  pollSubscribers = 0;
}

function notify(): void {
  for (const listener of [...listeners]) listener();
  globalThis.window?.dispatchEvent(new CustomEvent(MANAGED_USAGE_UPDATED_EVENT, { detail: cachedUsage }));
}

export function fetchManagedUsageCached<T extends ManagedUsage>(
  fetcher: () => Promise<T>,
  options: { force?: boolean } = {},
): Promise<ManagedUsage | null | undefined> {
  if (!options.force && cachedUsage !== undefined && Date.now() - lastFetchAt < MANAGED_USAGE_MIN_INTERVAL_MS) {
    return Promise.resolve(cachedUsage);
  }
  if (inFlight) return inFlight;
  const run = (async () => {
    try {
      const usage = await fetcher();
      cachedUsage = usage;
      cachedError = null;
      lastFetchAt = Date.now();
      notify();
      return usage;
    } catch (err) {
      const message = errorText(err);
      console.warn("Failed to fetch managed usage:", message);
      cachedError = message;
      if (cachedUsage === undefined) cachedUsage = null;
      notify();
      return cachedUsage;
    } finally {
      inFlight = null;
    }
  })();
  inFlight = run;
  return run;
}

export function fetchManagedUsageFromBackend(): Promise<ManagedUsage> {
  return invoke<ManagedUsage>("fetch_usage");
}

export function fetchManagedUsage(options: { force?: boolean } = {}): Promise<ManagedUsage | null | undefined> {
  return fetchManagedUsageCached(fetchManagedUsageFromBackend, options);
}

export function invalidateManagedUsageCache(): void {
  lastFetchAt = 0;
}

export function refreshManagedUsageAfterChat(): Promise<ManagedUsage | null | undefined> {
  invalidateManagedUsageCache();
  return fetchManagedUsage({ force: true });
}

export function subscribeManagedUsage(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function getCachedManagedUsage(): ManagedUsage | null | undefined {
  return cachedUsage;
}

export function getCachedManagedUsageError(): string | null {
  return cachedError;
}

export function retainManagedUsagePolling(refresh: () => unknown): () => void {
  pollSubscribers += 1;
  if (!pollTimer) pollTimer = setInterval(() => void refresh(), MANAGED_USAGE_POLL_MS);
  let released = false;
  return () => {
    if (released) return;
    released = true;
    pollSubscribers = Math.max(0, pollSubscribers - 1);
    if (pollSubscribers === 0 && pollTimer) {
      clearInterval(pollTimer);
      pollTimer = null;
    }
  };
}

export function useManagedUsage(): {
  usage: ManagedUsage | null;
  loading: boolean;
  error: string | null;
  refresh: (force?: boolean) => Promise<ManagedUsage | null | undefined>;
} {
  const usage = useSyncExternalStore(subscribeManagedUsage, getCachedManagedUsage);
  const error = useSyncExternalStore(subscribeManagedUsage, getCachedManagedUsageError);
  useEffect(() => {
    void fetchManagedUsage();
    return retainManagedUsagePolling(() => fetchManagedUsage({ force: true }));
  }, []);
  return {
    usage: usage ?? null,
    loading: usage === undefined,
    error,
    refresh: (force = true) => fetchManagedUsage({ force }),
  };
}

export function formatDollars(cents: number): string {
  return `$${(cents / 100).toFixed(2)}`;
}

export function formatTier(tier: string | null | undefined): string {
  if (!tier) return "Plan";
  return tier.charAt(0).toUpperCase() + tier.slice(1);
}

export function formatUsd(dollars: number): string {
  if (dollars < 0.01) return "< $0.01";
  return `$${dollars.toFixed(2)}`;
}

export function formatTokens(count: number): string {
  if (count >= 1_000_000) return `${(count / 1_000_000).toFixed(1)}M`;
  if (count >= 1_000) return `${(count / 1_000).toFixed(1)}k`;
  return String(count);
}

export function sourceLabel(source: string): string {
  switch (source) {
    case "interview":
      return "Interview";
    case "chat":
      return "Chat";
    case "prompt_generator":
      return "Prompt gen";
    case "embedding":
      return "Embedding";
    default:
      return source;
  }
}

export interface QuotaView {
  text: string;
  tooltip: string;
  warning: boolean;
}

/** What the quota chip shows for a usage record. */
export function describeQuota(usage: ManagedUsage): QuotaView {
  const budget = Number(usage.monthly_budget_cents ?? 0);
  const spend = Number(usage.current_period_spend_cents ?? 0);
  const used = Number(usage.minutes_used ?? 0);
  const quota = Number(usage.quota_minutes ?? 0);
  const ratio = quota > 0 ? used / quota : budget > 0 ? spend / budget : 0;
  const text =
    quota > 0
      ? `${formatTier(usage.tier)} · ${used}/${quota} min`
      : `${formatTier(usage.tier)} · ${formatDollars(spend)} / ${formatDollars(budget)}`;
  return {
    text,
    tooltip: `${formatDollars(spend)} / ${formatDollars(budget)} · Resets ${usage.reset_date}`,
    warning: ratio >= 0.8,
  };
}

export interface AiUsageRecent {
  id: number;
  createdAt: number;
  providerId: string;
  modelId: string;
  source: string;
  inputTokens: number;
  outputTokens: number;
  estimatedCostUsd: number;
  hadImage: boolean;
}

export interface AiUsageByModel {
  modelId: string;
  providerId: string;
  requests: number;
  inputTokens: number;
  outputTokens: number;
  estimatedCostUsd: number;
}

export interface AiUsageSummary {
  totalRequests: number;
  totalInputTokens: number;
  totalOutputTokens: number;
  totalEstimatedCostUsd: number;
  last7DaysCostUsd: number;
  byModel: AiUsageByModel[];
  recent: AiUsageRecent[];
}

interface UsageRow {
  id: number;
  created_at: number;
  provider_id: string;
  model_id: string;
  source: string;
  input_tokens: number;
  output_tokens: number;
  estimated_cost_usd: number | null;
  had_image: number | null;
}

export interface UsageQueryRunner {
  select<T>(query: string, values?: readonly (string | number | boolean | null)[]): Promise<T[]>;
}

const SEVEN_DAYS_MS = 604_800_000;

export async function getAiUsageSummary(
  db: UsageQueryRunner,
  now: number = Date.now(),
): Promise<AiUsageSummary> {
  const rows = await db.select<UsageRow>(
    "SELECT id, created_at, provider_id, model_id, source, input_tokens, output_tokens, estimated_cost_usd, had_image FROM ai_usage_events ORDER BY created_at DESC LIMIT ?",
    [500],
  );
  const since = now - SEVEN_DAYS_MS;
  const groups = new Map<string, AiUsageByModel>();
  const summary: AiUsageSummary = {
    totalRequests: rows.length,
    totalInputTokens: 0,
    totalOutputTokens: 0,
    totalEstimatedCostUsd: 0,
    last7DaysCostUsd: 0,
    byModel: [],
    recent: [],
  };
  for (const row of rows) {
    const input = Number(row.input_tokens ?? 0);
    const output = Number(row.output_tokens ?? 0);
    const cost = Number(row.estimated_cost_usd ?? 0);
    summary.totalInputTokens += input;
    summary.totalOutputTokens += output;
    summary.totalEstimatedCostUsd += cost;
    if (Number(row.created_at) >= since) summary.last7DaysCostUsd += cost;
    const key = `${row.provider_id}::${row.model_id}`;
    let group = groups.get(key);
    if (!group) {
      group = { modelId: row.model_id, providerId: row.provider_id, requests: 0, inputTokens: 0, outputTokens: 0, estimatedCostUsd: 0 };
      groups.set(key, group);
    }
    group.requests += 1;
    group.inputTokens += input;
    group.outputTokens += output;
    group.estimatedCostUsd += cost;
  }
  summary.byModel = [...groups.values()].sort((a, b) => b.estimatedCostUsd - a.estimatedCostUsd);
  summary.recent = rows.slice(0, 12).map((row) => ({
    id: row.id,
    createdAt: Number(row.created_at),
    providerId: row.provider_id,
    modelId: row.model_id,
    source: row.source,
    inputTokens: Number(row.input_tokens ?? 0),
    outputTokens: Number(row.output_tokens ?? 0),
    estimatedCostUsd: Number(row.estimated_cost_usd ?? 0),
    hadImage: row.had_image === 1,
  }));
  return summary;
}
