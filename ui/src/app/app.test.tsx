import { act, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { beforeEach, describe, expect, it } from "vitest";
import { fakeBridge } from "@/test/bridge-fake";
import { setCoreBridge } from "@/lib/core";
import { installAppCoreFake } from "@/test/app-core-fake";

import { AppProvider, useApp, type AppContextValue } from "@/app/context/AppProvider";
import { RouteTable } from "@/app/routes";
import { monitorIndexFromLabel, startWindow } from "@/app/start";
import { cursorCssValue } from "@/app/context/cursor";
import { ThemeProvider } from "@/app/theme/ThemeProvider";

setCoreBridge(fakeBridge);

let ctx: AppContextValue | null = null;
function Probe() {
  ctx = useApp();
  return null;
}

function renderProvider() {
  return render(
    <AppProvider>
      <Probe />
    </AppProvider>,
  );
}

function storageEventFromOtherWindow(key: string, value: string) {
  localStorage.setItem(key, value);
  window.dispatchEvent(new StorageEvent("storage", { key, newValue: value, storageArea: localStorage }));
}

beforeEach(async () => {
  ctx = null;
  await installAppCoreFake();
  document.documentElement.removeAttribute("data-window");
});

describe("application context", () => {
  it("starts the window: shortcuts, window preferences, stealth and one-time autostart", async () => {
    renderProvider();
    await waitFor(() => expect(localStorage.getItem("autostart_initialized")).toBe("true"));
    expect(fakeBridge.callsOf("update_shortcuts")[0]?.config).toMatchObject({ bindings: { screenshot: { key: "ctrl+shift+s" } } });
    expect(fakeBridge.callsOf("plugin:autostart|enable")).toHaveLength(1);
    // First run: the stealth defaults reach the core.
    await waitFor(() => expect(fakeBridge.callsOf("set_always_on_top")).toContainEqual({ enabled: true }));
    expect(fakeBridge.callsOf("set_app_icon_visibility")).toContainEqual({ visible: false });
    expect(fakeBridge.callsOf("set_stealth_mode")).toEqual([{ enabled: true }]);
  });

  it("leaves start at login off for a user who switched it off", async () => {
    localStorage.setItem("customizable", JSON.stringify({ autostart: { isEnabled: false } }));
    renderProvider();
    await waitFor(() => expect(localStorage.getItem("autostart_initialized")).toBe("true"));
    expect(fakeBridge.callsOf("plugin:autostart|enable")).toHaveLength(0);
  });

  it.each([
    ["always on top", "set_always_on_top", (c: AppContextValue) => c.toggleAlwaysOnTop(false), (c: AppContextValue) => c.customizable.alwaysOnTop.isEnabled],
    ["icon visibility", "set_app_icon_visibility", (c: AppContextValue) => c.toggleAppIconVisibility(true), (c: AppContextValue) => c.customizable.appIcon.isVisible],
  ])("rolls %s back when the core refuses it", async (_name, command, toggle, read) => {
    renderProvider();
    await waitFor(() => expect(ctx?.customizable.alwaysOnTop.isEnabled).toBe(true));
    const before = read(ctx!);
    fakeBridge.on(command, () => {
      throw "Main window not found";
    });
    await act(async () => {
      await toggle(ctx!);
    });
    expect(read(ctx!)).toBe(before);
    const stored = JSON.parse(localStorage.getItem("customizable") ?? "{}");
    expect(command === "set_always_on_top" ? stored.alwaysOnTop.isEnabled : stored.appIcon.isVisible).toBe(before);
  });

  it("snaps stealth back when the core refuses to turn it off", async () => {
    renderProvider();
    await waitFor(() => expect(fakeBridge.callsOf("set_stealth_mode")).toHaveLength(1));
    fakeBridge.on("set_stealth_mode", () => {
      throw "Failed to set content protection on main: denied";
    });
    await act(async () => {
      await ctx!.setStealthModeEnabled(false);
    });
    expect(ctx!.stealthModeEnabled).toBe(true);
    expect(localStorage.getItem("overlay_stealth_mode")).toBe("true");
  });

  it("lets the environment's stealth flag win over the stored preference", async () => {
    localStorage.setItem("overlay_stealth_mode", "true");
    fakeBridge.on("is_stealth_env_override", () => true);
    fakeBridge.on("get_stealth_mode", () => false);
    renderProvider();
    await waitFor(() => expect(localStorage.getItem("overlay_stealth_mode")).toBe("false"));
    expect(ctx!.stealthModeEnabled).toBe(false);
    expect(fakeBridge.callsOf("set_stealth_mode")).toHaveLength(0);
  });

  it("follows writes of another window through storage events", async () => {
    renderProvider();
    await waitFor(() => expect(ctx).not.toBeNull());
    act(() => {
      storageEventFromOtherWindow(
        "overlay_customization",
        JSON.stringify({ dimensions: { width: 777, collapsedHeight: 150, expandedHeight: 640 }, controls: { updater: false } }),
      );
      storageEventFromOtherWindow("system_prompt", "Answer like a pirate");
      storageEventFromOtherWindow("curl_selected_stt_provider", JSON.stringify({ provider: "nope", variables: {} }));
    });
    expect(ctx!.overlayCustomization.dimensions.width).toBe(777);
    expect(ctx!.overlayCustomization.controls.updater).toBe(false);
    expect(ctx!.systemPrompt).toBe("Answer like a pirate");
    expect(ctx!.selectedSttProvider).toEqual({ provider: "", variables: { locale: "auto" } });
    // An unknown engine is not written back.
    expect(JSON.parse(localStorage.getItem("curl_selected_stt_provider") ?? "{}").provider).toBe("nope");
  });

  it("stores overlay changes and tells the other windows about size and icon size", async () => {
    renderProvider();
    await waitFor(() => expect(ctx).not.toBeNull());
    act(() => ctx!.setOverlayDimensions({ width: 2000 }));
    expect(ctx!.overlayCustomization.dimensions.width).toBe(1000);
    expect(fakeBridge.emitted.at(-1)).toEqual({
      event: "overlay-customization-changed",
      payload: { dimensions: { width: 1000, collapsedHeight: 100, expandedHeight: 600 }, iconSize: "md" },
    });
  });

  it.each([
    ["no record", null, true],
    ["a record without enabled", JSON.stringify({ mode: "auto", autoPrompt: "Go" }), false],
    ["a record with enabled", JSON.stringify({ mode: "manual", enabled: true }), true],
  ])("reads one-click capture from %s", async (_name, stored, enabled) => {
    if (stored !== null) localStorage.setItem("screenshot_config", stored);
    renderProvider();
    await waitFor(() => expect(ctx).not.toBeNull());
    expect(ctx!.screenshotConfiguration.enabled).toBe(enabled);
  });

  it("reads a stored speech selection with a blank locale as automatic", async () => {
    localStorage.setItem("curl_selected_stt_provider", JSON.stringify({ provider: " quorvel-cloud ", variables: { locale: " " } }));
    renderProvider();
    await waitFor(() => expect(ctx?.selectedSttProvider.provider).toBe("quorvel-cloud"));
    expect(ctx!.selectedSttProvider.variables.locale).toBe("auto");
  });

  it("snaps start at login back when the shell refuses the change", async () => {
    renderProvider();
    await waitFor(() => expect(localStorage.getItem("autostart_initialized")).toBe("true"));
    fakeBridge.on("plugin:autostart|disable", () => {
      throw "permission denied";
    });
    await act(async () => {
      await ctx!.toggleAutostart(false);
    });
    expect(ctx!.customizable.autostart.isEnabled).toBe(true);
    expect(JSON.parse(localStorage.getItem("customizable") ?? "{}").autostart.isEnabled).toBe(true);
    expect(console.error).toHaveBeenCalledWith("Failed to toggle autostart:", "permission denied");
  });

  it("takes the core's stealth flag when syncing it fails", async () => {
    localStorage.setItem("overlay_stealth_mode", "false");
    fakeBridge.on("set_stealth_mode", () => {
      throw "Failed to set content protection on dashboard: denied";
    });
    fakeBridge.on("get_stealth_mode", () => true);
    renderProvider();
    await waitFor(() => expect(ctx?.stealthModeEnabled).toBe(true));
    expect(console.error).toHaveBeenCalledWith("Failed to sync stealth mode:", expect.anything());
  });

  it.each([
    ["invisible", "main", "windows", "none"],
    ["invisible", "main", "macos", "none"],
    ["auto", "main", "windows", "auto"],
    ["default", "main", "windows", "default"],
    ["invisible", "dashboard", "windows", "default"],
    ["invisible", "main", "linux", "default"],
    ["invisible", null, "windows", "default"],
  ])("cursor %s in window %s on %s shows %s", (type, label, platform, expected) => {
    expect(cursorCssValue(type, label, platform as "windows")).toBe(expected);
  });

  it("fails outside its provider with a clear message", () => {
    expect(() => render(<Probe />)).toThrow("useApp must be used within a AppProvider");
  });
});

describe("theme", () => {
  it("applies the theme class, surfaces and blur, and follows another window", async () => {
    localStorage.setItem("theme", "dark");
    render(
      <ThemeProvider>
        <div />
      </ThemeProvider>,
    );
    const root = document.documentElement;
    expect(root.classList.contains("dark")).toBe(true);
    expect(root.style.getPropertyValue("--qv-overlay-panel-bg")).toBe("rgba(18, 18, 18, 0.632)");
    expect(root.style.getPropertyValue("--opacity")).toBe("0.8");
    act(() => storageEventFromOtherWindow("transparency", "100"));
    expect(root.style.getPropertyValue("--backdrop-blur")).toBe("none");
    act(() => storageEventFromOtherWindow("theme", "light"));
    expect(root.classList.contains("light")).toBe(true);
  });
});

function Where() {
  return <div data-testid="where">{useLocation().pathname}</div>;
}

async function renderRoute(path: string) {
  render(
    <MemoryRouter initialEntries={[path]}>
      <RouteTable />
      <Where />
    </MemoryRouter>,
  );
}

describe("window routing", () => {
  it.each([
    ["capture-overlay-2", 2],
    ["capture-overlay-", 0],
    ["capture-overlay-x", 0],
    ["capture-overlay-12abc", 12],
  ])("label %s selects monitor %s", (label, index) => {
    expect(monitorIndexFromLabel(label)).toBe(index);
  });

  it("mounts only the selection view in a selection layer", async () => {
    fakeBridge.label = "capture-overlay-3";
    document.body.innerHTML = '<div id="root"></div>';
    document.documentElement.className = "";
    let root: ReturnType<typeof startWindow> = null;
    await act(async () => {
      root = startWindow();
    });
    expect(document.querySelector("[data-monitor-index='3']")).not.toBeNull();
    expect(document.documentElement.classList.contains("light")).toBe(false);
    expect(document.documentElement.hasAttribute("data-window")).toBe(false);
    act(() => root?.unmount());
  });

  it("marks the dashboard document", async () => {
    fakeBridge.label = "dashboard";
    document.body.innerHTML = '<div id="root"></div>';
    let root: ReturnType<typeof startWindow> = null;
    await act(async () => {
      root = startWindow();
    });
    expect(document.documentElement.getAttribute("data-window")).toBe("dashboard");
    act(() => root?.unmount());
    document.body.innerHTML = "";
  });

  it.each([
    ["/account", "Account"],
    ["/vid-orede", "Account"],
    ["/wiki", "Wiki"],
    ["/chats/view/12", "Conversation"],
  ])("%s shows the %s page inside the dashboard frame", async (path, title) => {
    await renderRoute(path);
    expect(await screen.findByRole("heading", { name: title })).toBeInTheDocument();
    expect(screen.getByRole("navigation", { name: "Dashboard" })).toBeInTheDocument();
  });

  it("shows nothing for a path outside the table", async () => {
    await renderRoute("/nowhere");
    await act(async () => {});
    expect(screen.queryByRole("navigation")).toBeNull();
    expect(document.querySelector("[data-placeholder-page]")).toBeNull();
  });

  it("follows dashboard-navigate in the dashboard only, ignoring blank paths", async () => {
    fakeBridge.label = "dashboard";
    await renderRoute("/dashboard");
    await waitFor(() => expect(fakeBridge.listeners.get("dashboard-navigate")?.size).toBe(1));
    act(() => fakeBridge.fire("dashboard-navigate", { path: "   " }));
    expect(screen.getByTestId("where").textContent).toBe("/dashboard");
    act(() => fakeBridge.fire("dashboard-navigate", { path: "  /wiki  " }));
    expect(screen.getByTestId("where").textContent).toBe("/wiki");
  });

  it("releases the overlay's keyboard focus each time the dashboard gains focus, and only there", async () => {
    const g = globalThis as { qt?: unknown };
    g.qt = { webChannelTransport: {} };
    fakeBridge.on("ensure_keyboard_focus", () => null);
    try {
      fakeBridge.label = "dashboard";
      const { unmount } = render(
        <MemoryRouter initialEntries={["/nowhere"]}>
          <RouteTable />
        </MemoryRouter>,
      );
      await act(async () => {});
      for (let i = 0; i < 2; i++) {
        await act(async () => {
          window.dispatchEvent(new FocusEvent("focus"));
        });
      }
      await waitFor(() => expect(fakeBridge.callsOf("ensure_keyboard_focus")).toEqual([{ active: false }, { active: false }]));
      unmount();

      fakeBridge.label = "main";
      render(
        <MemoryRouter initialEntries={["/nowhere"]}>
          <RouteTable />
        </MemoryRouter>,
      );
      await act(async () => {
        window.dispatchEvent(new FocusEvent("focus"));
      });
      expect(fakeBridge.callsOf("ensure_keyboard_focus")).toHaveLength(2);
    } finally {
      delete g.qt;
    }
  });

  it("does not listen for dashboard navigation in the overlay", async () => {
    fakeBridge.label = "main";
    await renderRoute("/");
    await act(async () => {});
    expect(fakeBridge.listeners.get("dashboard-navigate")?.size ?? 0).toBe(0);
  });

  it("replaces the whole dashboard frame when a page fails to render", async () => {
    const { default: DashboardLayout } = await import("@/app/layout/DashboardLayout");
    const Broken = () => {
      throw new Error("page bug");
    };
    render(
      <MemoryRouter initialEntries={["/broken"]}>
        <Routes>
          <Route element={<DashboardLayout />}>
            <Route path="/broken" element={<Broken />} />
          </Route>
        </Routes>
      </MemoryRouter>,
    );
    expect(await screen.findByRole("heading", { name: "Oops!" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Reload" })).toBeInTheDocument();
    expect(screen.queryByRole("navigation")).toBeNull();
    expect(console.error).toHaveBeenCalledWith("Dashboard error boundary:", expect.any(Error), expect.anything());
  });
});
