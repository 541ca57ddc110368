/**
 * Times as the app stores them: the interface's own times are milliseconds
 * since the epoch; times written by the database schema are UTC date-and-time
 * texts without a zone ("YYYY-MM-DD HH:MM:SS"), which must be read as UTC and
 * shown in the user's local time.
 */
const SCHEMA_TIME = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,3})\d*)?)?$/;

export function parseStoredTime(value: number | string | null | undefined): Date | null {
  if (value === null || value === undefined || value === "") return null;
  if (typeof value === "number") return Number.isFinite(value) ? new Date(value) : null;
  const text = value.trim();
  if (/^\d+$/.test(text)) return new Date(Number(text));
  const m = SCHEMA_TIME.exec(text);
  if (m) {
    const [, y, mo, d, h, mi, s, ms] = m;
    return new Date(Date.UTC(Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi), Number(s ?? 0), Number((ms ?? "0").padEnd(3, "0"))));
  }
  const parsed = new Date(text);
  return Number.isNaN(parsed.getTime()) ? null : parsed;
}

/** Two-digit hour and minute in local time; empty for a time that cannot be read. */
export function formatLocalTime(value: number | string | null | undefined): string {
  const date = parseStoredTime(value);
  return date ? date.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" }) : "";
}
