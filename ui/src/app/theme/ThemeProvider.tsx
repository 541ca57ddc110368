import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { STORAGE_KEYS } from "@/lib/settings/keys";
import { readThemeSetting, readTransparency, type ThemeSetting } from "@/lib/settings/preferences";
import { safeLocalStorage } from "@/lib/settings/safe-storage";
import { applyOverlaySurfaces, opacityFor, overlayBlurCSSValue } from "@/app/theme/surfaces";

export interface ThemeContextValue {
  theme: ThemeSetting;
  setTheme: (theme: ThemeSetting) => void;
  isSystemThemeDark: boolean;
  transparency: number;
  onSetTransparency: (value: number) => void;
}

const ThemeContext = createContext<ThemeContextValue | null>(null);

function systemPrefersDark(): boolean {
  return typeof window !== "undefined" && typeof window.matchMedia === "function"
    ? window.matchMedia("(prefers-color-scheme: dark)").matches
    : false;
}

export interface ThemeProviderProps {
  children: ReactNode;
  defaultTheme?: ThemeSetting;
  storageKey?: string;
}

export function ThemeProvider({ children, defaultTheme = "system", storageKey = STORAGE_KEYS.THEME }: ThemeProviderProps) {
  const [theme, setThemeState] = useState<ThemeSetting>(() => {
    const stored = safeLocalStorage.getItem(storageKey);
    return stored === null ? defaultTheme : readThemeSetting(stored);
  });
  const [transparency, setTransparency] = useState<number>(() =>
    readTransparency(safeLocalStorage.getItem(STORAGE_KEYS.TRANSPARENCY)),
  );
  const [isSystemThemeDark, setSystemDark] = useState<boolean>(systemPrefersDark);

  useEffect(() => {
    if (typeof window.matchMedia !== "function") return undefined;
    const query = window.matchMedia("(prefers-color-scheme: dark)");
    const onChange = () => setSystemDark(query.matches);
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, []);

  useEffect(() => {
    const root = document.documentElement;
    const dark = theme === "dark" || (theme === "system" && isSystemThemeDark);
    root.classList.remove("light", "dark");
    root.classList.add(dark ? "dark" : "light");
    root.style.setProperty("--opacity", String(opacityFor(transparency)));
    applyOverlaySurfaces(transparency);
    root.style.setProperty("--backdrop-blur", overlayBlurCSSValue(transparency));
  }, [theme, transparency, isSystemThemeDark]);

  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      if (!event.newValue) return;
      if (event.key === STORAGE_KEYS.TRANSPARENCY) {
        const n = Number.parseInt(event.newValue, 10);
        if (!Number.isNaN(n)) setTransparency(n);
      } else if (event.key === storageKey) {
        setThemeState(readThemeSetting(event.newValue));
      }
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, [storageKey]);

  const setTheme = useCallback(
    (next: ThemeSetting) => {
      safeLocalStorage.setItem(storageKey, next);
      setThemeState(next);
    },
    [storageKey],
  );

  const onSetTransparency = useCallback((value: number) => {
    safeLocalStorage.setItem(STORAGE_KEYS.TRANSPARENCY, String(value));
    setTransparency(value);
  }, []);

  const value = useMemo(
    () => ({ theme, setTheme, isSystemThemeDark, transparency, onSetTransparency }),
    [theme, setTheme, isSystemThemeDark, transparency, onSetTransparency],
  );
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeContextValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error("useTheme must be used within a ThemeProvider");
  return value;
}
