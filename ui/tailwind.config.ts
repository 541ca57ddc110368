import type { Config } from "tailwindcss";

const token = (name: string) => `var(--${name})`;

export default {
  darkMode: "class",
  content: ["./index.html", "./src/**/*.{ts,tsx}"],
  theme: {
    extend: {
      colors: {
        background: token("background"),
        foreground: token("foreground"),
        card: { DEFAULT: token("card"), foreground: token("card-foreground") },
        popover: { DEFAULT: token("popover"), foreground: token("popover-foreground") },
        primary: { DEFAULT: token("primary"), foreground: token("primary-foreground") },
        secondary: { DEFAULT: token("secondary"), foreground: token("secondary-foreground") },
        muted: { DEFAULT: token("muted"), foreground: token("muted-foreground") },
        accent: { DEFAULT: token("accent"), foreground: token("accent-foreground") },
        destructive: { DEFAULT: token("destructive") },
        border: token("border"),
        input: token("input"),
        ring: token("ring"),
        chart: {
          1: token("chart-1"),
          2: token("chart-2"),
          3: token("chart-3"),
          4: token("chart-4"),
          5: token("chart-5"),
        },
        sidebar: {
          DEFAULT: token("sidebar"),
          foreground: token("sidebar-foreground"),
          primary: token("sidebar-primary"),
          accent: token("sidebar-accent"),
          border: token("sidebar-border"),
          ring: token("sidebar-ring"),
        },
        qv: {
          ink: token("qv-ink"),
          snow: token("qv-snow"),
          canvas: token("qv-canvas"),
          fog: token("qv-fog"),
          pebble: token("qv-pebble"),
          graphite: token("qv-graphite"),
          slate: token("qv-slate"),
          blue: token("qv-signal-blue"),
          error: token("qv-error"),
        },
      },
      fontFamily: { sans: ["var(--qv-font)"] },
      borderRadius: {
        sm: "calc(var(--radius) - 4px)",
        md: "calc(var(--radius) - 2px)",
        lg: "var(--radius)",
        xl: "calc(var(--radius) + 4px)",
        card: "var(--qv-radius-card)",
      },
      keyframes: {
        "qv-pulse-mic": {
          "0%": { boxShadow: "0 0 0 0 #fa3d1d66" },
          "100%": { boxShadow: "0 0 0 8px #fa3d1d00" },
        },
      },
      animation: {
        "qv-pulse-mic": "qv-pulse-mic 1s ease-out infinite",
        "qv-pulse-mic-slow": "qv-pulse-mic 1.2s ease-out infinite",
        // (`animate-pulse-stepped` is in index.css, driven by lib/steppedPulse.)
      },
    },
  },
  plugins: [],
  experimental: { optimizeUniversalDefaults: true },
} satisfies Config;
