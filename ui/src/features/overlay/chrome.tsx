/** Small pieces of the overlay bar's chrome: buttons, handles, marks, notices and the drawn pointer. */
import { forwardRef, useEffect, useRef, useState, type ButtonHTMLAttributes, type ReactNode } from "react";
import { Eye, GripVertical, MousePointer2 } from "lucide-react";
import { invoke } from "@/lib/core";
import { useApp } from "@/app/context/AppProvider";
import { isOverlayControlEnabled, OVERLAY_ICON_SIZE_CLASS, type OverlayDimensions } from "@/lib/settings/overlay";
import { cn } from "@/lib/utils";
import {
  CORNERS,
  getOverlayResizeCursor,
  handleOverlayDragMouseDown,
  handleOverlayResizeMouseDown,
} from "@/features/overlay/geometry";

export const STEALTH_BANNER_VISIBLE_MS = 10_000;
export const STEALTH_BANNER_HIDDEN_MS = 30_000;
export const SETTINGS_PATH = "/settings";

// ---- action button ----

export interface OverlayActionButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  icon?: ReactNode;
  label: string;
  active?: boolean;
  listening?: boolean;
  danger?: boolean;
  iconOnly?: boolean;
}

export const OverlayActionButton = forwardRef<HTMLButtonElement, OverlayActionButtonProps>(
  ({ icon, label, active, listening, danger, iconOnly, className, type = "button", children, ...rest }, ref) => (
    <button
      ref={ref}
      type={type}
      className={cn(
        "qv-overlay-action inline-flex items-center gap-1.5 rounded-full px-2.5 py-1 text-xs font-medium transition-colors disabled:opacity-50",
        iconOnly && "qv-overlay-action--icon-only",
        active && "qv-overlay-action--active",
        listening && "qv-overlay-action--listening",
        danger && "qv-overlay-action--danger",
        className,
      )}
      {...rest}
    >
      {icon ? (
        <span aria-hidden="true" className="inline-flex shrink-0 items-center">
          {icon}
        </span>
      ) : null}
      {iconOnly ? <span className="sr-only">{label}</span> : <span>{label}</span>}
      {children}
    </button>
  ),
);
OverlayActionButton.displayName = "OverlayActionButton";

// ---- resize and drag ----

export function OverlayResizeHandles({
  enabled,
  expanded,
  onResizeComplete,
}: {
  enabled: boolean;
  expanded: boolean;
  onResizeComplete?: (dimensions: OverlayDimensions) => void;
}) {
  if (!enabled) return null;
  return (
    <>
      {CORNERS.map((corner) => (
        <button
          key={corner}
          type="button"
          tabIndex={-1}
          aria-label={`Resize overlay from ${corner} corner`}
          className={cn("qv-overlay-resize-handle", `qv-overlay-resize-handle--${corner}`)}
          style={{
            cursor: getOverlayResizeCursor(corner),
            position: "absolute",
            width: 16,
            height: 16,
            zIndex: 30,
            top: corner.startsWith("n") ? 0 : undefined,
            bottom: corner.startsWith("s") ? 0 : undefined,
            left: corner.endsWith("w") ? 0 : undefined,
            right: corner.endsWith("e") ? 0 : undefined,
            background: "transparent",
          }}
          onMouseDown={(event) =>
            handleOverlayResizeMouseDown(event, corner, { enabled, expanded, onComplete: onResizeComplete })
          }
        />
      ))}
    </>
  );
}

export function DragButton() {
  return (
    <OverlayActionButton
      iconOnly
      icon={<GripVertical className="size-4" />}
      label="Drag overlay"
      title="Drag to move"
      data-shell-drag-region=""
      className="qv-overlay-drag-handle qv-overlay-drag-region cursor-grab [&>*]:pointer-events-none"
      onMouseDown={(event) => handleOverlayDragMouseDown(event)}
    />
  );
}

// ---- overlay chrome hook ----

/** Static class names (the style compiler only sees whole names) for the sizes of the size table. */
const ICON_SIZE_CLASSES: Readonly<Record<keyof typeof OVERLAY_ICON_SIZE_CLASS, { iconButtonClass: string; iconClass: string }>> = {
  sm: { iconButtonClass: "size-[28px] min-w-[28px]", iconClass: "size-[14px]" },
  md: { iconButtonClass: "size-[36px] min-w-[36px]", iconClass: "size-[16px]" },
  lg: { iconButtonClass: "size-[44px] min-w-[44px]", iconClass: "size-[20px]" },
};

export function useOverlayChrome() {
  const { overlayCustomization } = useApp();
  const key = overlayCustomization.iconSize in OVERLAY_ICON_SIZE_CLASS ? overlayCustomization.iconSize : "md";
  const { iconButtonClass, iconClass } = ICON_SIZE_CLASSES[key];
  return {
    overlayCustomization,
    iconButtonClass,
    iconClass,
    isControlEnabled: (key: string) => isOverlayControlEnabled(overlayCustomization, key),
  };
}

// ---- drawn pointer ----

export function CustomCursor() {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let inside = false;
    let x = 0;
    let y = 0;
    let frameId = 0;
    const tick = () => {
      if (inside && ref.current) ref.current.style.transform = `translate(${x}px, ${y}px)`;
      frameId = requestAnimationFrame(tick);
    };
    frameId = requestAnimationFrame(tick);
    const onMove = (event: PointerEvent) => {
      x = event.clientX;
      y = event.clientY;
      if (!inside) {
        inside = true;
        if (ref.current) ref.current.style.opacity = "1";
      }
    };
    const out = () => {
      inside = false;
      if (ref.current) ref.current.style.opacity = "0";
    };
    window.addEventListener("pointermove", onMove, { passive: true });
    document.documentElement.addEventListener("mouseleave", out);
    window.addEventListener("blur", out);
    return () => {
      cancelAnimationFrame(frameId);
      window.removeEventListener("pointermove", onMove);
      document.documentElement.removeEventListener("mouseleave", out);
      window.removeEventListener("blur", out);
    };
  }, []);
  return (
    <div
      ref={ref}
      aria-hidden="true"
      data-slot="custom-cursor"
      style={{ position: "fixed", left: 0, top: 0, zIndex: 2147483647, pointerEvents: "none", opacity: 0, transition: "opacity 0.1s" }}
    >
      <MousePointer2 style={{ width: 20, height: 20 }} />
    </div>
  );
}

// ---- stealth-off notices ----

function openSettings() {
  invoke("open_dashboard", { path: SETTINGS_PATH })
    .catch((error: unknown) => console.error("Failed to open dashboard:", error));
}

export function useStealthDisabledBannerCycle(enabled: boolean): boolean {
  const [visible, setVisible] = useState(enabled);
  useEffect(() => {
    if (!enabled) {
      setVisible(false);
      return;
    }
    setVisible(true);
    let timer: ReturnType<typeof setTimeout>;
    const hide = () => {
      setVisible(false);
      timer = setTimeout(show, STEALTH_BANNER_HIDDEN_MS);
    };
    const show = () => {
      setVisible(true);
      timer = setTimeout(hide, STEALTH_BANNER_VISIBLE_MS);
    };
    timer = setTimeout(hide, STEALTH_BANNER_VISIBLE_MS);
    return () => clearTimeout(timer);
  }, [enabled]);
  return enabled && visible;
}

export function StealthDisabledBanner({ className }: { className?: string }) {
  return (
    <div role="status" className={cn("qv-stealth-banner flex items-center gap-2 rounded-full px-3 py-1 text-xs", className)}>
      <Eye className="size-3.5" aria-hidden="true" />
      <span>Overlay visible — hidden from recordings when on.</span>
      <button type="button" className="font-semibold underline" onClick={openSettings}>
        Open Settings
      </button>
    </div>
  );
}

export function StealthDisabledBannerTimed({ enabled, className }: { enabled: boolean; className?: string }) {
  const visible = useStealthDisabledBannerCycle(enabled);
  if (!enabled || !visible) return null;
  return <StealthDisabledBanner className={cn("animate-in fade-in", className)} />;
}

export function OverlayVisibleWarning({ className }: { className?: string }) {
  return (
    <div role="status" className={cn("flex items-center gap-2 rounded-full px-3 py-1 text-xs", className)}>
      <Eye className="size-3.5" aria-hidden="true" />
      <span>Overlay is visible — hide it before your interview.</span>
      <button type="button" className="font-semibold underline" onClick={openSettings}>
        Fix in Settings
      </button>
    </div>
  );
}

// ---- marks and glyphs ----

function MarkSvg({ className }: { className?: string }) {
  return (
    <svg viewBox="0 0 32 32" className={className} aria-hidden="true">
      <defs>
        <linearGradient id="qv-mark-spectrum" x1="0" x2="1" y1="0" y2="0">
          <stop offset="0%" stopColor="#c679c4" />
          <stop offset="25%" stopColor="#fa3d1d" />
          <stop offset="50%" stopColor="#ffb005" />
          <stop offset="75%" stopColor="#e1e1fe" />
          <stop offset="100%" stopColor="#0358f7" />
        </linearGradient>
      </defs>
      <rect width="32" height="32" rx="8" fill="#111" />
      <path d="M11 21 L16 9 L21 21" stroke="#fff" strokeWidth="2.4" fill="none" strokeLinecap="round" strokeLinejoin="round" />
      <path d="M7 24 A12 12 0 0 0 25 24" stroke="url(#qv-mark-spectrum)" strokeWidth="2" fill="none" strokeLinecap="round" />
      <circle cx="25" cy="9" r="2" fill="url(#qv-mark-spectrum)" />
    </svg>
  );
}

export function AppLogo({ className, variant = "mark" }: { className?: string; variant?: "mark" | "wordmark" }) {
  if (variant === "mark") return <MarkSvg className={cn("size-8", className)} />;
  return (
    <span className={cn("inline-flex items-center gap-2", className)}>
      <MarkSvg className="size-8" />
      <span className="font-semibold text-black dark:hidden">Quorvel</span>
      <span className="hidden font-semibold text-white dark:inline">Quorvel</span>
    </span>
  );
}

export function QuorvelListenIcon({ className }: { className?: string }) {
  return (
    <svg viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" className={className} aria-hidden="true">
      <path d="M4 13v-2a8 8 0 0 1 16 0v2" />
      <rect x="3" y="12" width="4" height="6" rx="1.5" />
      <rect x="17" y="12" width="4" height="6" rx="1.5" />
      <path d="M9 22v-2M11.3 22v-3.5M13.6 22v-2.5M16 22v-1.5" />
    </svg>
  );
}

export function QuorvelDashboardIcon({ className }: { className?: string }) {
  return (
    <svg viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" className={className} aria-hidden="true">
      <rect x="3" y="3" width="8" height="8" rx="2" />
      <rect x="13" y="3" width="8" height="8" rx="2" />
      <rect x="3" y="13" width="8" height="8" rx="2" />
      <rect x="13" y="13" width="8" height="8" rx="2" />
    </svg>
  );
}
