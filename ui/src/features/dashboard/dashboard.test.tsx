import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppProvider } from "@/app/context/AppProvider";
import { TooltipProvider } from "@/components/ui/tooltip";
import { setCoreBridge } from "@/lib/core";
import { createContextProfile, setActiveContextProfile } from "@/lib/database/context-profiles";
import { installAppCoreFake } from "@/test/app-core-fake";
import { fakeBridge } from "@/test/bridge-fake";
import { isRouteActive, MENU_ITEMS, menuItemId } from "./menu";
import { buildSetupChecklist } from "./setupChecklist";
import { Sidebar } from "./Sidebar";
import Dashboard from "./DashboardHome";

setCoreBridge(fakeBridge);

let location = "";
function Where() {
  location = useLocation().pathname;
  return null;
}

function renderAt(path: string, element: React.ReactNode) {
  return render(
    <AppProvider>
      <TooltipProvider>
        <MemoryRouter initialEntries={[path]}>
          <Where />
          <Routes>
            <Route path="*" element={element} />
          </Routes>
        </MemoryRouter>
      </TooltipProvider>
    </AppProvider>,
  );
}

function onPlatform(platform: string) {
  vi.spyOn(navigator, "platform", "get").mockReturnValue(platform);
}

beforeEach(async () => {
  location = "";
  await installAppCoreFake();
  fakeBridge.label = "dashboard";
  onPlatform("Linux x86_64");
});

afterEach(() => vi.restoreAllMocks());

describe("sidebar", () => {
  it.each([
    ["/dashboard", "/dashboard", true],
    ["/dashboard/interview-prep", "/dashboard", true],
    ["/dashboard/interview-prep", "/dashboard/interview-prep", true],
    ["/dashboard", "/dashboard/interview-prep", false],
    ["/chats/view/conv_1", "/chats", true],
    ["/chatsroom", "/chats", false],
    ["/archive/chats", "/chats", false],
    ["/accounting", "/account", false],
    ["/settings/", "/settings", true],
    ["/system-prompts", "/settings", false],
  ])("on %s the entry %s is active: %s", (path, route, active) => {
    expect(isRouteActive(path, route)).toBe(active);
  });

  it("lists the entries with their tour ids, marks the current page and navigates", async () => {
    const user = userEvent.setup();
    renderAt("/chats/view/conv_1", <Sidebar />);
    const nav = screen.getByRole("navigation", { name: "Main navigation" });
    const buttons = within(nav).getAllByRole("button");
    expect(buttons.map((b) => b.textContent)).toEqual(MENU_ITEMS.map((m) => m.label));
    expect(buttons.map((b) => b.id)).toContain("tour-nav-dashboard-interview-prep");
    expect(menuItemId("/settings")).toBe("tour-nav-settings");
    expect(within(nav).getByRole("button", { current: "page" })).toHaveTextContent("Chats");

    await user.click(within(nav).getByRole("button", { name: "Wiki" }));
    await waitFor(() => expect(location).toBe("/wiki"));
    expect(within(nav).getByRole("button", { current: "page" })).toHaveTextContent("Wiki");

    expect(await screen.findByText("v0.1.30")).toBeInTheDocument();
    await user.click(screen.getByRole("link", { name: "Quorvel home" }));
    await waitFor(() => expect(location).toBe("/dashboard"));

    fakeBridge.on("exit_app", () => null);
    await user.click(screen.getByRole("button", { name: "Quit Quorvel" }));
    expect(fakeBridge.callsOf("exit_app")).toHaveLength(1);
  });

  it("reads Unknown when the core cannot tell the version", async () => {
    fakeBridge.on("get_app_version", () => {
      throw "no version";
    });
    renderAt("/dashboard", <Sidebar />);
    expect(await screen.findByText("Unknown")).toBeInTheDocument();
  });
});

describe("setup checklist", () => {
  const base = { sttEngineId: "auto", activeProfile: null, platform: "linux", permissionsReady: true, wikiDocumentCount: 0 };

  it.each([
    [{}, { stt: "Automatic — on-device when supported", prep: "Import or activate an interview prep profile", wiki: "Optional — import notes for RAG during interviews" }, 2],
    [{ sttEngineId: " quorvel-cloud-turbo ", activeProfile: { name: "Acme" }, wikiDocumentCount: 1 }, { stt: "Zuzov Ezudu VEZ (Groq only)", prep: "Acme", wiki: "1 document indexed" }, 4],
    [{ sttEngineId: "", activeProfile: { name: " " }, wikiDocumentCount: 3 }, { stt: "Choose a transcription engine in Account", prep: "Profile ready", wiki: "3 documents indexed" }, 3],
    [{ sttEngineId: "deepgram", permissionsReady: false, platform: "macos" }, { stt: "Choose a transcription engine in Account", permissions: "Grant screen and system audio access below" }, 0],
  ])("inputs %j give hints %j and %i ready", (over, hints, ready) => {
    const items = buildSetupChecklist({ ...base, ...over });
    for (const [id, hint] of Object.entries(hints)) expect(items.find((i) => i.id === id)?.hint).toBe(hint);
    expect(items.filter((i) => i.ready)).toHaveLength(ready);
  });

  it("names the permissions row by platform", () => {
    expect(buildSetupChecklist({ ...base, platform: "macos" })[2]?.label).toBe("macOS permissions");
    expect(buildSetupChecklist(base)[2]?.label).toBe("System permissions");
  });
});

describe("dashboard home", () => {
  it("on Linux: no permissions card, capture protection unavailable, nothing imported yet", async () => {
    renderAt("/dashboard", <Dashboard />);
    expect(await screen.findByText("Ready for your next interview")).toBeInTheDocument();
    expect(screen.queryByText("Before you go live")).not.toBeInTheDocument();
    expect(screen.getByText("Import markdown for retrieval")).toBeInTheDocument();
    expect(screen.getByText("No active profile")).toBeInTheDocument();
    expect(screen.getByText("Setup checklist (2/4)")).toBeInTheDocument();
    const stealth = screen.getByRole("alert");
    expect(stealth).toHaveTextContent("Stealth mode is off — the overlay is visible to others");
    expect(stealth).toHaveTextContent("cannot hide windows from screen capture");
    expect(within(stealth).queryByRole("button")).not.toBeInTheDocument();
  });

  it("shows the active profile and the wiki after a refresh, and opens pages from the cards", async () => {
    const user = userEvent.setup();
    renderAt("/dashboard", <Dashboard />);
    await screen.findByText("Ready for your next interview");
    const profile = await createContextProfile({ name: "Acme — SRE" });
    await setActiveContextProfile(profile.id);
    await user.click(screen.getByRole("button", { name: "Refresh status" }));
    expect(await screen.findAllByText("Acme — SRE")).toHaveLength(2);
    expect(screen.getByText("Setup checklist (3/4)")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: /Interview prep agent/ }));
    expect(location).toBe("/dashboard/interview-prep");
  });

  it("on Windows the stealth card switches at once and snaps back when the core refuses", async () => {
    onPlatform("Win32");
    fakeBridge.on("check_system_audio_access", () => true);
    const user = userEvent.setup();
    renderAt("/dashboard", <Dashboard />);
    expect(await screen.findByText("Before you go live")).toBeInTheDocument();
    expect(screen.getByText("Stealth mode is on")).toBeInTheDocument();
    fakeBridge.on("set_stealth_mode", () => null);
    await user.click(screen.getByRole("button", { name: "Turn off stealth" }));
    expect(screen.getByText("Stealth mode is off — the overlay is visible to others")).toBeInTheDocument();
    fakeBridge.on("set_stealth_mode", () => {
      throw "Failed to set content protection on main: refused";
    });
    await user.click(screen.getByRole("button", { name: "Turn stealth on" }));
    await waitFor(() => expect(screen.getByText("Stealth mode is off — the overlay is visible to others")).toBeInTheDocument());
    // The refusal is said in the card, not only in the console.
    expect(await screen.findByTestId("stealth-refusal")).toHaveTextContent(
      "The overlay could not be hidden from screen sharing (Failed to set content protection on main: refused).",
    );
  });
});
