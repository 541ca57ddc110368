import { afterEach, describe, expect, it } from "vitest";
import type { Conversation } from "@/lib/database/conversations";
import { formatClockTime, formatDayLabel, groupByDay, itemsOfMatchingDays, localDayKey, startsNewDay } from "./days";
import { conversationToMarkdown, markdownFileName } from "./markdownExport";

const originalTz = process.env.TZ;
afterEach(() => {
  process.env.TZ = originalTz;
});

/** Milliseconds of a UTC date-and-time, as the database keeps them. */
const utc = (text: string) => Date.parse(text + "Z");

describe("days of saved conversations", () => {
  it.each([
    // zone, UTC time, local day, label, clock
    ["UTC", "2025-01-06T15:07:00", "2025-01-06", "Mon, Jan 6", "03:07 PM"],
    ["UTC", "2025-01-06T00:05:00", "2025-01-06", "Mon, Jan 6", "12:05 AM"],
    ["UTC", "2025-01-06T12:00:00", "2025-01-06", "Mon, Jan 6", "12:00 PM"],
    // east of UTC: the evening in UTC is already the next day
    ["Asia/Tokyo", "2025-01-06T15:30:00", "2025-01-07", "Tue, Jan 7", "12:30 AM"],
    // west of UTC: the early UTC morning is still the day before
    ["America/Los_Angeles", "2025-01-07T03:00:00", "2025-01-06", "Mon, Jan 6", "07:00 PM"],
    // half-hour zone
    ["Asia/Kolkata", "2025-12-31T18:29:00", "2025-12-31", "Wed, Dec 31", "11:59 PM"],
    ["Asia/Kolkata", "2025-12-31T18:31:00", "2026-01-01", "Thu, Jan 1", "12:01 AM"],
    // the night summer time starts in New York (02:00 does not exist)
    ["America/New_York", "2025-03-09T07:30:00", "2025-03-09", "Sun, Mar 9", "03:30 AM"],
  ])("in %s, %s UTC is local day %s (%s, %s)", (zone, time, day, label, clock) => {
    process.env.TZ = zone;
    const ms = utc(time);
    expect(localDayKey(ms)).toBe(day);
    expect(formatDayLabel(ms)).toBe(label);
    expect(formatClockTime(ms)).toBe(clock);
  });

  it("puts 23:59 and 00:01 local time into two blocks, the later day first, keeping list order within a day", () => {
    process.env.TZ = "Europe/Berlin";
    // Local Berlin times (UTC+1 in winter).
    const list = [
      { id: "c", title: "Morning", updatedAt: utc("2025-01-06T23:01:00") }, // 00:01 Jan 7
      { id: "b", title: "Late", updatedAt: utc("2025-01-06T22:59:00") }, // 23:59 Jan 6
      { id: "a", title: "Earlier", updatedAt: utc("2025-01-06T08:00:00") }, // 09:00 Jan 6
    ];
    const groups = groupByDay(list);
    expect(groups.map((g) => [g.day, g.label, g.items.map((i) => i.id)])).toEqual([
      ["2025-01-07", "Tue, Jan 7", ["c"]],
      ["2025-01-06", "Mon, Jan 6", ["b", "a"]],
    ]);
  });

  it("orders day blocks newest first even when the list is not", () => {
    process.env.TZ = "UTC";
    const groups = groupByDay([
      { updatedAt: utc("2024-12-31T10:00:00") },
      { updatedAt: utc("2025-01-02T10:00:00") },
      { updatedAt: utc("2025-01-01T10:00:00") },
    ]);
    expect(groups.map((g) => g.day)).toEqual(["2025-01-02", "2025-01-01", "2024-12-31"]);
  });

  it("shows a date badge before the first message and at each change of local date", () => {
    process.env.TZ = "America/New_York";
    const times = [
      utc("2025-01-06T20:00:00"), // 15:00 Jan 6
      utc("2025-01-07T04:59:00"), // 23:59 Jan 6
      utc("2025-01-07T05:01:00"), // 00:01 Jan 7
      utc("2025-01-07T15:00:00"),
    ];
    expect(times.map((_, i) => startsNewDay(times, i))).toEqual([true, false, true, false]);
  });
});

describe("title search", () => {
  process.env.TZ = "UTC";
  const day1 = utc("2025-01-06T10:00:00");
  const day2 = utc("2025-01-05T10:00:00");
  const list = [
    { id: "1", title: "Salary talk", updatedAt: day1 + 2 },
    { id: "2", title: "Team sync", updatedAt: day1 + 1 },
    { id: "3", title: "Design review", updatedAt: day2 },
    { id: "4", title: "Собеседование в Яндекс", updatedAt: day2 - 1 },
  ];

  it.each([
    ["", ["1", "2", "3", "4"]],
    ["salary", ["1", "2"]], // the whole day is shown, matching or not
    ["SALARY", ["1", "2"]],
    ["review", ["3", "4"]],
    ["яндекс", ["3", "4"]], // lower case beyond ASCII
    ["<b>", []],
    ["nothing like this", []],
  ])("%j shows %j", (search, ids) => {
    process.env.TZ = "UTC";
    expect(itemsOfMatchingDays(list, search).map((c) => c.id)).toEqual(ids);
  });
});

describe("Markdown download", () => {
  const conversation: Conversation = {
    id: "c1",
    title: "Team sync / Q3 review notes",
    createdAt: utc("2025-01-06T10:00:00"),
    updatedAt: utc("2025-01-06T11:00:00"),
    messages: [
      { id: "m1", role: "user", content: "How do I *escape* `<div>` & \"quotes\"?\n![chart](data:image/png;base64,iVBORw0KGgo=)", timestamp: 1 },
      { id: "m2", role: "assistant", content: "Use this:\n\n```ts\nconst s = `a ${b}`;\n# not a heading\n```", timestamp: 2 },
      { id: "m3", role: "system", content: "ünïcødé — 日本語 🎉", timestamp: 3 },
    ],
  };

  it("writes the header, then the messages unchanged, one empty line between entries and none after the last", () => {
    const created = new Date(conversation.createdAt).toLocaleString();
    const updated = new Date(conversation.updatedAt).toLocaleString();
    expect(conversationToMarkdown(conversation)).toBe(
      "# Team sync / Q3 review notes\n" +
        "\n" +
        `**Created:** ${created}\n` +
        `**Updated:** ${updated}\n` +
        "**Messages:** 3\n" +
        "\n" +
        "---\n" +
        "\n" +
        '## USER: How do I *escape* `<div>` & "quotes"?\n![chart](data:image/png;base64,iVBORw0KGgo=)\n' +
        "\n" +
        "## ASSISTANT: Use this:\n\n```ts\nconst s = `a ${b}`;\n# not a heading\n```\n" +
        "\n" +
        "## SYSTEM: ünïcødé — 日本語 🎉\n",
    );
  });

  it("writes only the header for a conversation without messages", () => {
    expect(conversationToMarkdown({ ...conversation, messages: [] }).endsWith("**Messages:** 0\n\n---\n\n")).toBe(true);
  });

  it.each([
    ["Team sync / Q3 review notes", "team_sync___q3_r.md"],
    ["My Interview: Q&A", "my_interview__q_.md"],
    ["Short", "short.md"],
    ["日本語の面接", "______.md"],
    ["<script>alert(1)</script>", "_script_alert_1_.md"],
    ["../../etc/passwd", "______etc_passwd.md"],
  ])("names %j as %j", (title, name) => {
    expect(markdownFileName(title)).toBe(name);
  });
});
