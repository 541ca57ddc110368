import { afterEach, describe, expect, it } from "vitest";
import { formatLocalTime, parseStoredTime } from "./time";

const originalTz = process.env.TZ;
afterEach(() => {
  process.env.TZ = originalTz;
});

describe("stored times", () => {
  it("reads schema times as UTC whatever the local zone", () => {
    process.env.TZ = "America/New_York";
    expect(parseStoredTime("2024-03-01 12:00:00")?.getTime()).toBe(Date.UTC(2024, 2, 1, 12, 0, 0));
    // Shown in local time: 12:00 UTC is 07:00 in New York in March.
    expect(parseStoredTime("2024-03-01 12:00:00")?.getHours()).toBe(7);
    expect(formatLocalTime("2024-03-01 12:00:00")).toMatch(/0?7:00/);
    process.env.TZ = "Asia/Tokyo";
    expect(parseStoredTime("2024-03-01 12:00:00")?.getHours()).toBe(21);
    expect(formatLocalTime("2024-03-01 12:00:00")).toMatch(/21:00|0?9:00/);
  });

  it.each([
    [1_700_000_000_000, 1_700_000_000_000],
    ["1700000000000", 1_700_000_000_000],
    ["2024-03-01T12:00:00Z", Date.UTC(2024, 2, 1, 12)],
    ["2024-03-01T12:00:00+02:00", Date.UTC(2024, 2, 1, 10)],
    ["2024-03-01 12:00:00.250", Date.UTC(2024, 2, 1, 12, 0, 0, 250)],
  ])("%j -> %d", (value, ms) => {
    expect(parseStoredTime(value)?.getTime()).toBe(ms);
  });

  it.each([null, undefined, "", "not a time"])("gives nothing for %j", (value) => {
    expect(parseStoredTime(value)).toBeNull();
    expect(formatLocalTime(value)).toBe("");
  });
});
