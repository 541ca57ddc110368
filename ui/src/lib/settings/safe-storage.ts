/** Local-storage access that never throws. */

function store(): Storage | null {
  try {
    return typeof window !== "undefined" && window.localStorage ? window.localStorage : null;
  } catch {
    return null;
  }
}

export const safeLocalStorage = {
  getItem(key: string): string | null {
    try {
      return store()?.getItem(key) ?? null;
    } catch {
      return null;
    }
  },
  setItem(key: string, value: string): void {
    try {
      store()?.setItem(key, value);
    } catch {
      // storage full or unavailable: the setting is simply not kept
    }
  },
  removeItem(key: string): void {
    try {
      store()?.removeItem(key);
    } catch {
      // ignored, as for setItem
    }
  },
};

/** Parses JSON, returning undefined for absent or unparsable text. */
export function parseJsonOrUndefined(text: string | null | undefined): unknown {
  if (text === null || text === undefined) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
