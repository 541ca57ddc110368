import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { fakeBridge } from "@/test/bridge-fake";
import { setCoreBridge } from "@/lib/core";

import { Updater } from "@/features/updater/Updater";

setCoreBridge(fakeBridge);

/** The bar's own height: the window collapses to it whenever the page has been quiet a moment. */
const COLLAPSED = 100;

function heights(): number[] {
  return fakeBridge.callsOf("set_window_height").map((args) => Number(args.height));
}

/** Heights that grew the window past the bar; a quiet-page collapse may come at any time. */
function grown(): number[] {
  return heights().filter((height) => height !== COLLAPSED);
}

beforeEach(() => {
  fakeBridge.reset();
  fakeBridge.on("set_window_height", () => null);
  for (const method of ["error", "info", "debug"] as const) vi.spyOn(console, method).mockImplementation(() => {});
});

describe("update button", () => {
  it("shows the release notes as Markdown and grows the window while the popover is open", async () => {
    fakeBridge.on("plugin:updater|check", () => ({ rid: 1, version: "0.2.0", body: "**Faster** answers\n\n- one\n- two" }));
    const user = userEvent.setup();
    render(<Updater />);
    const button = await screen.findByRole("button", { name: "Update available: 0.2.0" });
    expect(grown()).toEqual([]);

    await user.click(button);
    expect(await screen.findByRole("heading", { name: "Update Available" })).toBeInTheDocument();
    expect(screen.getByText("A new version (0.2.0) is available. Here's what's new:")).toBeInTheDocument();
    const bold = await screen.findByText("Faster");
    expect(bold.tagName).toBe("STRONG");
    expect(screen.getAllByRole("listitem").map((li) => li.textContent)).toEqual(["one", "two"]);
    // Expanded: at least the bar, the gap and the stored panel height.
    await waitFor(() => expect(heights().at(-1)).toBeGreaterThanOrEqual(708));

    await user.click(button);
    await waitFor(() => expect(screen.queryByRole("heading", { name: "Update Available" })).toBeNull());
    await waitFor(() => expect(heights().at(-1)).toBe(COLLAPSED));
  });

  it("leaves the feed address and the signing key to the shell, whatever the page's storage holds", async () => {
    localStorage.setItem("quorvel_update_endpoint", "https://attacker.invalid/feed");
    localStorage.setItem("quorvel_update_pubkey", "dW50cnVzdGVkIGtleQ==");
    fakeBridge.on("plugin:updater|check", () => null);
    render(<Updater />);
    await waitFor(() => expect(fakeBridge.callsOf("plugin:updater|check")).toEqual([{}]));
  });

  it("says so when the update has no release notes", async () => {
    fakeBridge.on("plugin:updater|check", () => ({ rid: 1, version: "0.2.0", body: null }));
    const user = userEvent.setup();
    render(<Updater />);
    await user.click(await screen.findByRole("button", { name: "Update available: 0.2.0" }));
    expect(await screen.findByText("Release notes not available for this version.")).toBeInTheDocument();
  });

  it.each([
    ["no update", () => null],
    [
      "a failed check",
      () => {
        throw "Failed to check for updates: timeout";
      },
    ],
  ])("shows nothing after %s", async (_name, answer) => {
    fakeBridge.on("plugin:updater|check", answer);
    const { container } = render(<Updater />);
    await act(async () => {});
    await waitFor(() => expect(fakeBridge.callsOf("plugin:updater|check")).toHaveLength(1));
    expect(container).toBeEmptyDOMElement();
    expect(grown()).toEqual([]);
  });

  it("keeps the popover open with a destructive retry button when the install fails", async () => {
    fakeBridge.on("plugin:updater|check", () => ({ rid: 1, version: "0.2.0", body: "notes" }));
    const user = userEvent.setup();
    render(<Updater />);
    await user.click(await screen.findByRole("button", { name: "Update available: 0.2.0" }));
    await user.click(await screen.findByRole("button", { name: /Download & Install Update/ }));
    expect(await screen.findByRole("alert")).toHaveTextContent(/not supported on Linux/);
    const retry = screen.getByRole("button", { name: /Download & Install Update/ });
    expect(retry).toBeEnabled();
    expect(retry.className).toContain("bg-destructive");
    expect(console.error).toHaveBeenCalledWith("Failed to download/install update:", expect.anything());
  });
});
