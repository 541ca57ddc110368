import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeBridge } from "@/test/bridge-fake";
import { setCoreBridge } from "@/lib/core";
import { installAppCoreFake } from "@/test/app-core-fake";

import { AppProvider } from "@/app/context/AppProvider";
import Audio from "./AudioPage";
import { SttProviderSettings, WindowsSttLocalePicker } from "./SttProviderSettings";
import type { SelectedProvider } from "./sttCatalog";

setCoreBridge(fakeBridge);

// The select library measures and captures the pointer; jsdom has neither.
Object.assign(Element.prototype, {
  hasPointerCapture: () => false,
  setPointerCapture: () => {},
  releasePointerCapture: () => {},
  scrollIntoView: () => {},
});

function setPlatform(text: string) {
  vi.spyOn(navigator, "platform", "get").mockReturnValue(text);
}

async function openSelect(user: ReturnType<typeof userEvent.setup>, trigger: HTMLElement) {
  await user.click(trigger);
  return screen.findByRole("listbox");
}

async function choose(user: ReturnType<typeof userEvent.setup>, trigger: HTMLElement, option: string) {
  const list = await openSelect(user, trigger);
  await user.click(within(list).getByRole("option", { name: option }));
}

function optionNames(list: HTMLElement): string[] {
  return within(list)
    .getAllByRole("option")
    .map((o) => o.textContent ?? "");
}

beforeEach(async () => {
  await installAppCoreFake();
});

afterEach(() => {
  vi.useRealTimers();
});

function renderSettings(selection: SelectedProvider | null, onSet = vi.fn()) {
  const view = render(
    <MemoryRouter>
      <SttProviderSettings selectedSttProvider={selection} onSetSelectedSttProvider={onSet} />
    </MemoryRouter>,
  );
  return { ...view, onSet };
}

describe("speech engine settings", () => {
  it("on Linux offers only the cloud engines and shows that automatic mode uses the turbo cloud engine", async () => {
    setPlatform("Linux x86_64");
    const user = userEvent.setup();
    const { onSet } = renderSettings({ provider: "auto", variables: { locale: "auto" } });
    expect(screen.getByText("Speech-to-text")).toBeInTheDocument();
    expect(
      screen.getByText("Uses on-device speech when your OS and language support it; otherwise Zuzov Ezudu VEZ."),
    ).toBeInTheDocument();
    const resolution = await screen.findByTestId("stt-auto-resolution");
    expect(resolution).toHaveTextContent(
      "Automatic mode will use Zuzov Ezudu VEZ for your current language and platform.",
    );
    expect(within(resolution).getByText("Zuzov Ezudu VEZ").tagName).toBe("STRONG");
    expect(screen.queryByTestId("stt-locale-picker")).toBeNull();
    expect(fakeBridge.callsOf("list_native_stt_locales")).toHaveLength(0);

    const list = await openSelect(user, screen.getByRole("combobox"));
    expect(optionNames(list)).toEqual(["Automatic (recommended)", "Zuzov Ezudu VEZ", "Quorvel Cloud"]);
    await user.click(within(list).getByRole("option", { name: "Quorvel Cloud" }));
    expect(onSet).toHaveBeenLastCalledWith({ provider: "quorvel-cloud", variables: {} });
  });

  it("shows a stored on-device engine of another platform as no offered choice", async () => {
    setPlatform("Linux x86_64");
    fakeBridge.on("list_native_stt_locales", () => []);
    renderSettings({ provider: "windows-speech", variables: { locale: "de-DE" } });
    expect(screen.getAllByRole("combobox")[0]).toHaveTextContent("Choose transcription engine");
    expect(screen.queryByTestId("stt-auto-resolution")).toBeNull();
    expect(screen.queryByText(/Lowest latency on Windows/)).toBeNull();
    // The engine keeps its recognition language, shown with the built-in list.
    const picker = await screen.findByTestId("stt-locale-picker");
    await waitFor(() => expect(within(picker).getByRole("combobox")).toHaveTextContent("German (Germany) (de-DE)"));
  });

  it.each([
    ["auto", "Windows Speech (on-device)"],
    ["EN-gb", "Windows Speech (on-device)"],
    ["pt-BR", "Zuzov Ezudu VEZ"],
  ])("on Windows automatic mode with locale %s uses %s", async (locale, label) => {
    setPlatform("Win32");
    fakeBridge.on("list_native_stt_locales", () => []);
    renderSettings({ provider: "auto", variables: { locale } });
    expect(await screen.findByTestId("stt-auto-resolution")).toHaveTextContent(`Automatic mode will use ${label} for`);
    expect(screen.getByTestId("stt-locale-picker")).toBeInTheDocument();
  });

  it("on Windows keeps the locale when choosing the on-device engine and drops it for the cloud", async () => {
    setPlatform("Win32");
    fakeBridge.on("list_native_stt_locales", () => []);
    const user = userEvent.setup();
    const { onSet } = renderSettings({ provider: "quorvel-cloud-turbo", variables: { locale: "fr-FR" } });
    const [engine] = screen.getAllByRole("combobox");
    const list = await openSelect(user, engine!);
    expect(optionNames(list)).toEqual([
      "Automatic (recommended)",
      "Windows Speech (on-device)",
      "Zuzov Ezudu VEZ",
      "Quorvel Cloud",
    ]);
    await user.click(within(list).getByRole("option", { name: "Windows Speech (on-device)" }));
    expect(onSet).toHaveBeenLastCalledWith({ provider: "windows-speech", variables: { locale: "fr-FR" } });
  });

  it("sets locale auto when the selection has none", async () => {
    setPlatform("Win32");
    const user = userEvent.setup();
    const { onSet } = renderSettings({ provider: "quorvel-cloud", variables: {} });
    await choose(user, screen.getByRole("combobox"), "Automatic (recommended)");
    expect(onSet).toHaveBeenLastCalledWith({ provider: "auto", variables: { locale: "auto" } });
  });

  it("stores the chosen recognition language with the current engine", async () => {
    setPlatform("Win32");
    fakeBridge.on("list_native_stt_locales", () => [
      { id: "en-US", label: "English (United States) (en-US)" },
      { id: " ", label: "blank" },
      { id: "auto", label: "Automatic" },
      { id: "en-US", label: "again" },
      { id: "sv-SE", label: "" },
    ]);
    const user = userEvent.setup();
    const { onSet } = renderSettings({ provider: "windows-speech", variables: { locale: "auto", extra: "x" } });
    const picker = screen.getByTestId("stt-locale-picker");
    const localeBox = within(picker).getByRole("combobox");
    await waitFor(() => expect(within(picker).queryByText("Refreshing locale list from your OS…")).toBeNull());
    const list = await openSelect(user, localeBox);
    expect(optionNames(list)).toEqual(["Automatic (system language)", "English (United States) (en-US)", "sv-SE"]);
    await user.click(within(list).getByRole("option", { name: "sv-SE" }));
    expect(onSet).toHaveBeenLastCalledWith({ provider: "windows-speech", variables: { locale: "sv-SE", extra: "x" } });
  });
});

describe("recognition language picker", () => {
  it("shows the OS refresh while loading and falls back to the built-in list when the core fails", async () => {
    let fail: (e: unknown) => void = () => {};
    fakeBridge.on("list_native_stt_locales", () => new Promise((_, reject) => (fail = reject)));
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(
      <MemoryRouter>
        <WindowsSttLocalePicker selectedLocale="" onChange={onChange} />
      </MemoryRouter>,
    );
    expect(screen.getByText("Recognition language")).toBeInTheDocument();
    expect(screen.getByText("Refreshing locale list from your OS…")).toBeInTheDocument();
    expect(screen.getByRole("combobox")).toHaveTextContent("Automatic (system language)");
    await act(async () => fail("speech bridge unavailable"));
    await waitFor(() => expect(screen.queryByText("Refreshing locale list from your OS…")).toBeNull());
    const list = await openSelect(user, screen.getByRole("combobox"));
    const names = optionNames(list);
    expect(names).toHaveLength(35);
    expect(names.slice(0, 2)).toEqual(["Automatic (system language)", "English (United States) (en-US)"]);
    expect(names.at(-1)).toBe("Filipino (Philippines) (fil-PH)");
    await user.click(within(list).getByRole("option", { name: "Filipino (Philippines) (fil-PH)" }));
    expect(onChange).toHaveBeenCalledWith("fil-PH");
  });

  it("uses the built-in list when the core does not answer within 2.5 s", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    fakeBridge.on("list_native_stt_locales", () => new Promise(() => {}));
    render(
      <MemoryRouter>
        <WindowsSttLocalePicker selectedLocale="ja-JP" onChange={vi.fn()} />
      </MemoryRouter>,
    );
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2499);
    });
    expect(screen.getByText("Refreshing locale list from your OS…")).toBeInTheDocument();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(screen.queryByText("Refreshing locale list from your OS…")).toBeNull();
    expect(screen.getByRole("combobox")).toHaveTextContent("Japanese (Japan) (ja-JP)");
  });
});

const INPUTS = [
  { id: "mic-1", name: "Built-in Microphone", is_default: true },
  { id: "mic-2", name: "USB Headset", is_default: false },
];
const OUTPUTS = [
  { id: "out-1", name: "HDMI", is_default: false },
  { id: "out-2", name: "Speakers", is_default: true },
];

function renderPage() {
  return render(
    <AppProvider>
      <MemoryRouter initialEntries={["/audio"]}>
        <Audio />
      </MemoryRouter>
    </AppProvider>,
  );
}

function storedDevices() {
  return JSON.parse(localStorage.getItem("selected_audio_devices") ?? "null");
}

describe("audio page", () => {
  it("loads both device lists and replaces a stored device that is no longer listed", async () => {
    setPlatform("Linux x86_64");
    localStorage.setItem(
      "selected_audio_devices",
      JSON.stringify({ input: { id: "mic-2", name: "USB Headset" }, output: { id: "gone", name: "Old DAC" } }),
    );
    fakeBridge.on("get_input_devices", () => INPUTS);
    fakeBridge.on("get_output_devices", () => OUTPUTS);
    renderPage();
    expect(screen.getByText("Audio Settings")).toBeInTheDocument();
    const mic = screen.getByTestId("audio-input-section");
    const out = screen.getByTestId("audio-output-section");
    await waitFor(() => expect(storedDevices()?.output).toEqual({ id: "out-2", name: "Speakers" }));
    expect(storedDevices().input).toEqual({ id: "mic-2", name: "USB Headset" });
    expect(within(mic).getByRole("combobox", { name: "Microphone" })).toHaveTextContent("USB Headset");
    expect(within(out).getByRole("combobox", { name: "System audio output" })).toHaveTextContent("Speakers (Default)");
    expect(fakeBridge.callsOf("get_input_devices")).toHaveLength(1);
    expect(fakeBridge.callsOf("get_output_devices")).toHaveLength(1);
  });

  it("falls back to the first device when none is the default, and to empty texts for an empty list", async () => {
    setPlatform("Linux x86_64");
    fakeBridge.on("get_input_devices", () => []);
    fakeBridge.on("get_output_devices", () => [OUTPUTS[0]]);
    renderPage();
    await waitFor(() =>
      expect(storedDevices()).toEqual({ input: { id: "", name: "" }, output: { id: "out-1", name: "HDMI" } }),
    );
    const mic = screen.getByTestId("audio-input-section");
    expect(within(mic).getByRole("combobox", { name: "Microphone" })).toHaveTextContent("No microphones found");
    expect(within(mic).getByRole("combobox", { name: "Microphone" })).toBeDisabled();
    expect(within(mic).getByText("⚠️ Click the refresh button to load your microphone devices.")).toBeInTheDocument();
  });

  it("stores a chosen microphone and confirms it for three seconds", async () => {
    setPlatform("Linux x86_64");
    vi.useFakeTimers({ shouldAdvanceTime: true });
    localStorage.setItem(
      "selected_audio_devices",
      JSON.stringify({ input: { id: "mic-1", name: "Built-in Microphone" }, output: { id: "out-2", name: "Speakers" } }),
    );
    fakeBridge.on("get_input_devices", () => INPUTS);
    fakeBridge.on("get_output_devices", () => OUTPUTS);
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    renderPage();
    const mic = screen.getByTestId("audio-input-section");
    const box = within(mic).getByRole("combobox", { name: "Microphone" });
    await waitFor(() => expect(box).toHaveTextContent("Built-in Microphone (Default)"));
    // Nothing to repair: the stored choice is listed on both sides.
    expect(JSON.parse(localStorage.getItem("selected_audio_devices")!).input.id).toBe("mic-1");

    const list = await openSelect(user, box);
    expect(optionNames(list)).toEqual(["Built-in Microphone (Default)", "USB Headset"]);
    await user.click(within(list).getByRole("option", { name: "USB Headset" }));
    expect(storedDevices()).toEqual({
      input: { id: "mic-2", name: "USB Headset" },
      output: { id: "out-2", name: "Speakers" },
    });
    expect(within(mic).getByText("✓ Microphone changed successfully!")).toBeInTheDocument();
    expect(within(mic).getByText("Using: USB Headset")).toBeInTheDocument();
    expect(box).toHaveTextContent("USB Headset");
    expect(screen.queryByText("✓ Output device changed successfully!")).toBeNull();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3000);
    });
    expect(within(mic).queryByText("✓ Microphone changed successfully!")).toBeNull();
  });

  it("logs a failed device load, shows the refresh hints and loads again on refresh", async () => {
    setPlatform("Linux x86_64");
    fakeBridge.on("get_input_devices", () => Promise.reject("Failed to get input devices: no server"));
    fakeBridge.on("get_output_devices", () => OUTPUTS);
    const user = userEvent.setup();
    renderPage();
    const out = screen.getByTestId("audio-output-section");
    await waitFor(() =>
      expect(console.error).toHaveBeenCalledWith("Error loading audio devices:", "Failed to get input devices: no server"),
    );
    await waitFor(() =>
      expect(within(out).getByText("⚠️ Click the refresh button to load your system audio devices.")).toBeInTheDocument(),
    );
    expect(
      within(out).getByText("If this doesn't work, try changing your default system audio output in your system settings."),
    ).toBeInTheDocument();
    // A failed load leaves the selection alone.
    expect(localStorage.getItem("selected_audio_devices")).toBeNull();

    fakeBridge.on("get_input_devices", () => INPUTS);
    await user.click(within(out).getByRole("button", { name: "Refresh output device list" }));
    await waitFor(() =>
      expect(within(out).getByRole("combobox", { name: "System audio output" })).toHaveTextContent("Speakers (Default)"),
    );
    expect(storedDevices()).toEqual({
      input: { id: "mic-1", name: "Built-in Microphone" },
      output: { id: "out-2", name: "Speakers" },
    });
    expect(screen.queryByText(/Click the refresh button/)).toBeNull();
  });

  it("shows the Linux sound settings hint and stores the chosen speech engine", async () => {
    setPlatform("Linux x86_64");
    fakeBridge.on("get_input_devices", () => INPUTS);
    fakeBridge.on("get_output_devices", () => OUTPUTS);
    const user = userEvent.setup();
    renderPage();
    const note = screen.getByRole("note");
    expect(within(note).getByText("Sound Settings → Input Devices").tagName).toBe("STRONG");
    expect(within(note).getByText("Sound Settings → Output Devices").tagName).toBe("STRONG");
    expect(note).toHaveTextContent(
      "⚠️ If selected devices don't work: Please verify your default system audio settings. Go to Sound Settings → Input Devices for microphone and Sound Settings → Output Devices for speakers/headphones.",
    );
    expect(note).toHaveTextContent(
      "Note: If the selected device fails or is unavailable, Quorvel will automatically fall back to your system's default audio devices.",
    );

    const stt = screen.getByTestId("stt-provider-settings");
    expect(await within(stt).findByTestId("stt-auto-resolution")).toHaveTextContent("Zuzov Ezudu VEZ");
    await choose(user, within(stt).getByRole("combobox"), "Quorvel Cloud");
    await waitFor(() =>
      expect(JSON.parse(localStorage.getItem("curl_selected_stt_provider") ?? "null")).toEqual({
        provider: "quorvel-cloud",
        variables: {},
      }),
    );
    expect(within(stt).getByText(/Managed CPU cloud transcription/)).toBeInTheDocument();
    expect(within(stt).queryByTestId("stt-auto-resolution")).toBeNull();
  });
});
