/**
 * Calendar days and clock times of saved conversations, in the user's local
 * time zone (conversation and message times are milliseconds since the epoch).
 */

const WEEKDAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"] as const;
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"] as const;

function pad2(n: number): string {
  return String(n).padStart(2, "0");
}

/** The local calendar date as "YYYY-MM-DD". */
export function localDayKey(time: number): string {
  const d = new Date(time);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

/** The local date as "ddd, MMM D", e.g. "Mon, Jan 6". */
export function formatDayLabel(time: number): string {
  const d = new Date(time);
  return `${WEEKDAYS[d.getDay()]}, ${MONTHS[d.getMonth()]} ${d.getDate()}`;
}

/** The local time as "hh:mm A", e.g. "03:07 PM". */
export function formatClockTime(time: number): string {
  const d = new Date(time);
  const hours = d.getHours();
  const twelve = hours % 12 === 0 ? 12 : hours % 12;
  return `${pad2(twelve)}:${pad2(d.getMinutes())} ${hours < 12 ? "AM" : "PM"}`;
}

export interface DayGroup<T> {
  day: string;
  label: string;
  items: T[];
}

/** Groups items by the local day of `updatedAt`, newest day first; within a day the given order stays. */
export function groupByDay<T extends { updatedAt: number }>(items: readonly T[]): DayGroup<T>[] {
  const groups = new Map<string, DayGroup<T>>();
  for (const item of items) {
    const day = localDayKey(item.updatedAt);
    let group = groups.get(day);
    if (!group) {
      group = { day, label: formatDayLabel(item.updatedAt), items: [] };
      groups.set(day, group);
    }
    group.items.push(item);
  }
  return [...groups.values()].sort((a, b) => (a.day < b.day ? 1 : a.day > b.day ? -1 : 0));
}

/**
 * The items of every day on which at least one title contains `search`
 * (both in lower case), in the given order. An empty search keeps all.
 */
export function itemsOfMatchingDays<T extends { title: string; updatedAt: number }>(items: readonly T[], search: string): T[] {
  const needle = search.toLowerCase();
  if (needle === "") return [...items];
  const days = new Set<string>();
  for (const item of items) {
    if (item.title.toLowerCase().includes(needle)) days.add(localDayKey(item.updatedAt));
  }
  return items.filter((item) => days.has(localDayKey(item.updatedAt)));
}

/** Whether the message at `index` starts a new local day (and so gets a date badge). */
export function startsNewDay(times: readonly number[], index: number): boolean {
  if (index === 0) return true;
  return localDayKey(times[index]!) !== localDayKey(times[index - 1]!);
}
