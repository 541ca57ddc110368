import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setCoreBridge } from "@/lib/core";
import { FakeCore } from "@/test/core-fake";
import {
  MANAGED_USAGE_UPDATED_EVENT,
  QUOTA_EXCEEDED_EVENT,
  describeQuota,
  fetchManagedUsage,
  fetchManagedUsageCached,
  formatDollars,
  formatTier,
  formatTokens,
  formatUsd,
  getAiUsageSummary,
  getCachedManagedUsage,
  getCachedManagedUsageError,
  refreshManagedUsageAfterChat,
  resetManagedUsageForTests,
  retainManagedUsagePolling,
  sourceLabel,
  type ManagedUsage,
} from "./usage";
import { DashboardUsageStats, QuotaChip, UpgradeModal } from "./UsageViews";

const USAGE: ManagedUsage = {
  tier: "pro",
  minutes_used: 12,
  quota_minutes: 100,
  current_period_spend_cents: 250,
  monthly_budget_cents: 2000,
  reset_date: "2026-01-01",
};

beforeEach(() => resetManagedUsageForTests());
afterEach(() => {
  vi.useRealTimers();
  setCoreBridge(null);
});

describe("usage cache", () => {
  it("shares one in-flight fetch and serves the cache for 30 s", async () => {
    vi.useFakeTimers({ now: 1_000_000 });
    const fetcher = vi.fn(async () => USAGE);
    const events: unknown[] = [];
    const onEvent = (e: Event) => events.push((e as CustomEvent).detail);
    window.addEventListener(MANAGED_USAGE_UPDATED_EVENT, onEvent);
    const [a, b, c] = await Promise.all([
      fetchManagedUsageCached(fetcher),
      fetchManagedUsageCached(fetcher),
      fetchManagedUsageCached(fetcher, { force: true }),
    ]);
    expect([a, b, c]).toEqual([USAGE, USAGE, USAGE]);
    expect(fetcher).toHaveBeenCalledTimes(1);
    vi.setSystemTime(1_029_999);
    await fetchManagedUsageCached(fetcher);
    expect(fetcher).toHaveBeenCalledTimes(1);
    vi.setSystemTime(1_030_000);
    await fetchManagedUsageCached(fetcher);
    expect(fetcher).toHaveBeenCalledTimes(2);
    expect(events).toEqual([USAGE, USAGE]);
    window.removeEventListener(MANAGED_USAGE_UPDATED_EVENT, onEvent);
  });

  it("after a failed first fetch: usage empty, error kept, next call fetches again", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await fetchManagedUsageCached(async () => Promise.reject("Failed to make usage request: refused"))).toBeNull();
    expect(getCachedManagedUsage()).toBeNull();
    expect(getCachedManagedUsageError()).toBe("Failed to make usage request: refused");
    expect(warn).toHaveBeenCalled();
    expect(await fetchManagedUsageCached(async () => USAGE)).toEqual(USAGE);
    expect(getCachedManagedUsageError()).toBeNull();
    // A later failure keeps the last good usage.
    expect(await fetchManagedUsageCached(async () => Promise.reject(new Error("x")), { force: true })).toEqual(USAGE);
  });

  it("fetches again at once after a chat answer", async () => {
    const fake = new FakeCore().on("fetch_usage", () => USAGE);
    setCoreBridge(fake);
    await fetchManagedUsage();
    await fetchManagedUsage();
    await refreshManagedUsageAfterChat();
    expect(fake.callsOf("fetch_usage")).toHaveLength(2);
  });

  it("runs one poll timer for all holders until the last releases", () => {
    vi.useFakeTimers();
    const first = vi.fn();
    const second = vi.fn();
    const releaseA = retainManagedUsagePolling(first);
    const releaseB = retainManagedUsagePolling(second);
    vi.advanceTimersByTime(60_000);
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).not.toHaveBeenCalled();
    releaseA();
    releaseA();
    vi.advanceTimersByTime(60_000);
    expect(first).toHaveBeenCalledTimes(2);
    releaseB();
    vi.advanceTimersByTime(120_000);
    expect(first).toHaveBeenCalledTimes(2);
  });
});

describe("formatting", () => {
  it.each([
    [formatDollars(1600), "$16.00"],
    [formatDollars(5), "$0.05"],
    [formatTier(""), "Plan"],
    [formatTier(undefined), "Plan"],
    [formatTier("pro plus"), "Pro plus"],
    [formatUsd(0), "< $0.01"],
    [formatUsd(0.0099), "< $0.01"],
    [formatUsd(1.234), "$1.23"],
    [formatTokens(999), "999"],
    [formatTokens(1500), "1.5k"],
    [formatTokens(2_345_678), "2.3M"],
    [sourceLabel("prompt_generator"), "Prompt gen"],
    [sourceLabel("other"), "other"],
  ])("%j", (actual, expected) => {
    expect(actual).toBe(expected);
  });

  it.each([
    [{ quota_minutes: 0, monthly_budget_cents: 2000, current_period_spend_cents: 1600 }, "Pro · $16.00 / $20.00", true],
    [{ quota_minutes: 0, minutes_used: 0, monthly_budget_cents: 0, current_period_spend_cents: 0 }, "Pro · $0.00 / $0.00", false],
    [{ quota_minutes: 100, minutes_used: 79 }, "Pro · 79/100 min", false],
    [{ quota_minutes: 100, minutes_used: 80 }, "Pro · 80/100 min", true],
  ])("quota chip for %j", (over, text, warning) => {
    const view = describeQuota({ ...USAGE, ...over });
    expect(view.text).toBe(text);
    expect(view.warning).toBe(warning);
  });
});

describe("getAiUsageSummary", () => {
  const now = 2_000_000_000_000;
  const day = 86_400_000;
  const row = (id: number, created: number, provider: string, model: string, cost: number, image = 0) => ({
    id,
    created_at: created,
    provider_id: provider,
    model_id: model,
    source: "chat",
    input_tokens: 100,
    output_tokens: 10,
    estimated_cost_usd: cost,
    had_image: image,
  });

  it("sums, groups by provider and model, and counts the last 7 days", async () => {
    const rows = [
      row(4, now - 1000, "a", "m1", 0.5, 1),
      row(3, now - 7 * day, "b", "m1", 1),
      row(2, now - 7 * day - 1, "a", "m2", 1),
      row(1, now - 30 * day, "a", "m1", 0.5),
    ];
    const select = vi.fn(async (_query: string, _values: unknown[]) => rows);
    const summary = await getAiUsageSummary({ select } as never, now);
    expect(select.mock.calls[0]![1]).toEqual([500]);
    expect(summary.totalRequests).toBe(4);
    expect(summary.totalInputTokens).toBe(400);
    expect(summary.last7DaysCostUsd).toBeCloseTo(1.5);
    expect(summary.byModel.map((m) => `${m.providerId}::${m.modelId}`)).toEqual(["a::m1", "b::m1", "a::m2"]);
    expect(summary.byModel[0]!.requests).toBe(2);
    expect(summary.recent[0]!.hadImage).toBe(true);
    expect(summary.recent[1]!.hadImage).toBe(false);
  });
});

describe("usage views", () => {
  it("QuotaChip shows nothing without usage and the text with it", async () => {
    const fake = new FakeCore().on("fetch_usage", () => USAGE);
    setCoreBridge(fake);
    const { container } = render(<QuotaChip />);
    expect(container).toBeEmptyDOMElement();
    await waitFor(() => expect(screen.getByText("Pro · 12/100 min")).toBeInTheDocument());
    expect(screen.getByText("Pro · 12/100 min")).toHaveAttribute("title", "$2.50 / $20.00 · Resets 2026-01-01");
  });

  it("two chips mounted together fetch once", async () => {
    const fake = new FakeCore().on("fetch_usage", () => USAGE);
    setCoreBridge(fake);
    render(
      <>
        <QuotaChip />
        <QuotaChip />
      </>,
    );
    await waitFor(() => expect(screen.getAllByText("Pro · 12/100 min")).toHaveLength(2));
    expect(fake.callsOf("fetch_usage")).toHaveLength(1);
  });

  it("UpgradeModal opens on the quota event and falls back to a new window", async () => {
    const fake = new FakeCore().on("plugin:opener|open_url", () => {
      throw "opener refused";
    });
    setCoreBridge(fake);
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(<UpgradeModal />);
    expect(screen.queryByText("Monthly usage limit reached")).toBeNull();
    act(() => {
      window.dispatchEvent(new CustomEvent(QUOTA_EXCEEDED_EVENT));
    });
    fireEvent.click(await screen.findByText("View plans"));
    await waitFor(() => expect(screen.queryByText("Monthly usage limit reached")).toBeNull());
    expect(open).toHaveBeenCalledWith(expect.stringMatching(/^https:/), "_blank", "noopener,noreferrer");
  });

  it("DashboardUsageStats shows the empty text for an empty table", async () => {
    render(<DashboardUsageStats db={async () => ({ select: async () => [] }) as never} />);
    expect(
      await screen.findByText(
        "No AI usage recorded yet. Estimates appear after interview answers, chat, or prompt generation.",
      ),
    ).toBeInTheDocument();
  });
});
