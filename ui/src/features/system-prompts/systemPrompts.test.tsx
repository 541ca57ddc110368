import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { setCoreBridge } from "@/lib/core";
import type { SystemPrompt } from "@/lib/database/system-prompts";
import { DEFAULT_SYSTEM_PROMPT, FULL_ANSWER_SYSTEM_PROMPT_NAME } from "@/lib/prompts";
import { PROMPT_TEMPLATES, getPromptTemplateById } from "@/lib/promptTemplates";
import { fakeBridge } from "@/test/bridge-fake";
import { installAppCoreFake } from "@/test/app-core-fake";
import { renderPage } from "@/test/render-page";
import type { SqlFake } from "@/test/sql-fake";
import { checkSelection, readSelectedId, visiblePrompts } from "./selection";
import SystemPrompts from "./SystemPromptsPage";

setCoreBridge(fakeBridge);

const row = (id: number, name: string, prompt: string, created_at = `2025-01-0${id} 10:00:00`): SystemPrompt => ({
  id,
  name,
  prompt,
  created_at,
  updated_at: created_at,
});

describe("selection rules", () => {
  const list = [row(2, "Two", "text two"), row(1, "One", "text one")];
  it.each([
    ["no selection", list, null, "text one", { kind: "unchanged" }],
    ["list not read yet", [], 1, "x", { kind: "unchanged" }],
    ["selected and stored text matches", list, 1, "text one", { kind: "active", text: "text one", store: false }],
    ["selected prompt was edited", list, 1, "old text one", { kind: "active", text: "text one", store: true }],
    ["selected, nothing stored", list, 2, null, { kind: "active", text: "text two", store: true }],
    ["selected prompt deleted, its text stays", list, 9, "deleted text", { kind: "cleared", useDefault: false }],
    ["selected prompt deleted, nothing stored", list, 9, null, { kind: "cleared", useDefault: true }],
    ["selected prompt deleted, empty text stored", list, 9, "", { kind: "cleared", useDefault: true }],
  ] as const)("%s", (_name, prompts, selected, stored, expected) => {
    expect(checkSelection(prompts, selected, stored)).toEqual(expected);
  });

  it.each([
    [null, null],
    ["", null],
    ["12", 12],
    [" 7 ", 7],
    ["abc", null],
    ["1.5", null],
  ])("reads the stored id %j as %j", (stored, id) => {
    expect(readSelectedId(stored)).toBe(id);
  });

  it("searches name and text in any letter case and lists the oldest first", () => {
    const prompts = [
      row(3, "Sales call", "Be brief"),
      row(2, "Coach", "Help with the INTERVIEW"),
      row(1, "Interview helper", "x"),
    ];
    expect(visiblePrompts(prompts, "interview").map((p) => p.id)).toEqual([1, 2]);
    expect(visiblePrompts(prompts, "").map((p) => p.id)).toEqual([1, 2, 3]);
  });
});

describe("prompt templates", () => {
  it("builds the eight templates in the shared shape", () => {
    expect(PROMPT_TEMPLATES.map((t) => t.id)).toEqual([
      "real_time_translator",
      "meeting_assistant",
      "interview_assistant",
      "technical_interview",
      "presentation_coach",
      "learning_assistant",
      "customer_call_helper",
      "general_assistant",
    ]);
    expect(getPromptTemplateById("real_time_translator")?.prompt).toBe(
      [
        "You are a real-time translation assistant. Listen to system audio and provide instant, accurate translations. Be concise and quick.",
        "",
        "[ADD YOUR TRANSLATION SETTINGS HERE]",
        "- From language: ",
        "- To language: ",
        "- Context/Domain: (business, casual, technical, etc.)",
        "",
        "Provide immediate translations of what you hear. Keep responses short and clear for quick reading.",
      ].join("\n"),
    );
    const twoSections = getPromptTemplateById("interview_assistant")!.prompt.split("\n\n");
    expect(twoSections).toHaveLength(4);
    expect(twoSections[2]!.split("\n")[0]).toBe("[ADD JOB DESCRIPTION HERE]");
    expect(getPromptTemplateById("nope")).toBeUndefined();
  });
});

let sql: SqlFake;
/** What the AI service answers to the next generator request. */
let generatorAnswer = "";

beforeEach(async () => {
  sql = await installAppCoreFake();
  fakeBridge.on("chat_stream_via_backend", (args) => {
    fakeBridge.fire("chat_stream_chunk", { requestId: args.requestId, chunk: generatorAnswer });
    return generatorAnswer;
  });
  fakeBridge.on("fetch_usage", () => ({}));
});

function openPage() {
  return renderPage({ "/system-prompts": <SystemPrompts /> }, ["/system-prompts"]);
}

const card = (name: string) => screen.getByRole("button", { name, pressed: undefined });
const stored = () => ({
  id: localStorage.getItem("selected_system_prompt_id"),
  text: localStorage.getItem("system_prompt"),
});

async function createPrompt(name: string, text: string) {
  fireEvent.click(screen.getByRole("button", { name: "Create New" }));
  const dialog = await screen.findByRole("dialog");
  fireEvent.change(within(dialog).getByLabelText("Name"), { target: { value: name } });
  fireEvent.change(within(dialog).getByLabelText("System Prompt"), { target: { value: text } });
  fireEvent.click(within(dialog).getByRole("button", { name: "Create" }));
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
}

async function openMenu(name: string, entry: "Edit" | "Delete") {
  const trigger = screen.getByRole("button", { name: `Actions for ${name}` });
  fireEvent.pointerDown(trigger, { button: 0, ctrlKey: false });
  fireEvent.click(await screen.findByRole("menuitem", { name: entry }));
}

describe("System Prompts page", () => {
  it("seeds and selects the built-in prompt when nothing is chosen", async () => {
    openPage();
    await screen.findByRole("button", { name: FULL_ANSWER_SYSTEM_PROMPT_NAME });
    expect(card(FULL_ANSWER_SYSTEM_PROMPT_NAME)).toHaveAttribute("aria-pressed", "true");
    expect(stored().text).toBe(DEFAULT_SYSTEM_PROMPT);
  });

  it("creates a prompt, selects it, and stores its id and text; cards show the oldest first", async () => {
    openPage();
    await screen.findByRole("button", { name: FULL_ANSWER_SYSTEM_PROMPT_NAME });
    await createPrompt("Reviewer <b>bold</b>", "Review code\nwith care.");
    await createPrompt("Coach", "Coach me.");
    const names = screen.getAllByTestId("prompt-card").map((c) => c.getAttribute("aria-label"));
    expect(names).toEqual([FULL_ANSWER_SYSTEM_PROMPT_NAME, "Reviewer <b>bold</b>", "Coach"]);
    expect(card("Coach")).toHaveAttribute("aria-pressed", "true");
    const coach = sql.rows<{ id: number }>("SELECT id FROM system_prompts WHERE name = 'Coach'")[0]!;
    expect(stored()).toEqual({ id: String(coach.id), text: "Coach me." });
    expect(localStorage.getItem("selected_quorvel_prompt")).toBeNull();
  });

  it("stores the edited text of the selected prompt as the active prompt", async () => {
    openPage();
    await screen.findByRole("button", { name: FULL_ANSWER_SYSTEM_PROMPT_NAME });
    await createPrompt("Mine", "First text.");
    await createPrompt("Other", "Other text.");
    fireEvent.click(card("Mine"));
    expect(stored().text).toBe("First text.");

    await openMenu("Mine", "Edit");
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("Edit System Prompt")).toBeInTheDocument();
    fireEvent.change(within(dialog).getByLabelText("System Prompt"), { target: { value: "Second text." } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Update" }));
    await waitFor(() => expect(stored().text).toBe("Second text."));
    expect(card("Mine")).toHaveAttribute("aria-pressed", "true");

    // Editing a prompt that is not selected leaves the active text alone.
    await openMenu("Other", "Edit");
    const second = await screen.findByRole("dialog");
    fireEvent.change(within(second).getByLabelText("System Prompt"), { target: { value: "Other text, edited." } });
    fireEvent.click(within(second).getByRole("button", { name: "Update" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(stored().text).toBe("Second text.");
  });

  it.each([
    ["keeps the deleted prompt's text active", "Gone text.", "Gone text."],
    ["falls back to the default prompt when no text is stored", "", DEFAULT_SYSTEM_PROMPT],
  ])("deleting the selected prompt clears the selection and %s", async (_name, textBefore, textAfter) => {
    openPage();
    await screen.findByRole("button", { name: FULL_ANSWER_SYSTEM_PROMPT_NAME });
    await createPrompt("Gone", "Gone text.");
    localStorage.setItem("system_prompt", textBefore);
    await openMenu("Gone", "Delete");
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText('Are you sure you want to delete "Gone"?')).toBeInTheDocument();
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Gone" })).toBeNull());
    // The selection is cleared by an effect of the new list, which may run in a task after the list is shown.
    await waitFor(() => expect(stored()).toEqual({ id: null, text: textAfter }));
    expect(screen.queryByLabelText("Selected")).toBeNull();
  });

  it("keeps the save button disabled for a blank name or text", async () => {
    openPage();
    await screen.findByRole("button", { name: FULL_ANSWER_SYSTEM_PROMPT_NAME });
    fireEvent.click(screen.getByRole("button", { name: "Create New" }));
    const dialog = await screen.findByRole("dialog");
    fireEvent.change(within(dialog).getByLabelText("Name"), { target: { value: "   " } });
    fireEvent.change(within(dialog).getByLabelText("System Prompt"), { target: { value: "Text" } });
    expect(within(dialog).getByRole("button", { name: "Create" })).toBeDisabled();
  });

  it("shows a store failure in the error box and keeps the dialog with its content", async () => {
    openPage();
    await screen.findByRole("button", { name: FULL_ANSWER_SYSTEM_PROMPT_NAME });
    sql.failWhen((q) => q.startsWith("INSERT INTO system_prompts"), "database is locked");
    fireEvent.click(screen.getByRole("button", { name: "Create New" }));
    const dialog = await screen.findByRole("dialog");
    fireEvent.change(within(dialog).getByLabelText("Name"), { target: { value: "Kept" } });
    fireEvent.change(within(dialog).getByLabelText("System Prompt"), { target: { value: "Kept text" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Create" }));
    expect(await screen.findByText("database is locked")).toBeInTheDocument();
    expect(within(screen.getByRole("dialog")).getByLabelText("Name")).toHaveValue("Kept");
  });

  it("generates a prompt from the card into the create dialog; nothing is stored until saved", async () => {
    openPage();
    await screen.findByRole("button", { name: FULL_ANSWER_SYSTEM_PROMPT_NAME });
    const field = screen.getByLabelText("Describe the assistant");
    expect(screen.getByRole("button", { name: "Generate system prompt" })).toBeDisabled();
    generatorAnswer = '{"prompt_name":"Design Coach","system_prompt":"Prefer trade-offs."}';
    fireEvent.change(field, { target: { value: "  system design help  " } });
    fireEvent.click(screen.getByRole("button", { name: "Generate system prompt" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("Create System Prompt")).toBeInTheDocument();
    expect(within(dialog).getByLabelText("Name")).toHaveValue("Design Coach");
    expect(within(dialog).getByLabelText("System Prompt")).toHaveValue("Prefer trade-offs.");
    expect(field).toHaveValue("");
    expect(sql.rows("SELECT * FROM system_prompts WHERE name = 'Design Coach'")).toEqual([]);
  });

  it("shows the generator's failure on the card and opens no dialog", async () => {
    openPage();
    await screen.findByRole("button", { name: FULL_ANSWER_SYSTEM_PROMPT_NAME });
    generatorAnswer = '{"prompt_name":"Only a name"}';
    fireEvent.change(screen.getByLabelText("Describe the assistant"), { target: { value: "anything" } });
    fireEvent.click(screen.getByRole("button", { name: "Generate system prompt" }));
    expect(await screen.findByText("Model JSON missing prompt_name or system_prompt.")).toBeInTheDocument();
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.change(screen.getByLabelText("Describe the assistant"), { target: { value: "anything else" } });
    expect(screen.queryByText("Model JSON missing prompt_name or system_prompt.")).toBeNull();
  });

  it("turns an edit dialog into a create dialog when generating from its popover; saving adds a new prompt", async () => {
    openPage();
    await screen.findByRole("button", { name: FULL_ANSWER_SYSTEM_PROMPT_NAME });
    await createPrompt("Edited one", "Original.");
    await openMenu("Edited one", "Edit");
    await screen.findByText("Edit System Prompt");
    fireEvent.click(screen.getByRole("button", { name: "Generate with AI" }));
    const field = await screen.findByLabelText("Describe the behavior you want");
    generatorAnswer = '{"prompt_name":"Fresh","system_prompt":"Fresh text."}';
    fireEvent.change(field, { target: { value: "fresh" } });
    fireEvent.click(screen.getByRole("button", { name: "Generate" }));
    await screen.findByText("Create System Prompt");
    fireEvent.click(screen.getByRole("button", { name: "Create" }));
    await screen.findByRole("button", { name: "Fresh" });
    expect(sql.rows("SELECT name, prompt FROM system_prompts WHERE name IN ('Edited one', 'Fresh') ORDER BY id")).toEqual([
      { name: "Edited one", prompt: "Original." },
      { name: "Fresh", prompt: "Fresh text." },
    ]);
  });
});

describe("native tooltips in the overlay", () => {
  it("moves every title, also of elements added or changed later", async () => {
    const { renderHook } = await import("@testing-library/react");
    const { useTitles } = await import("@/lib/useTitles");
    document.body.innerHTML = '<button title="Send">x</button>';
    const hook = renderHook(() => useTitles());
    expect(hook.result.current.getTitle()).toBe("");
    await waitFor(() => expect(document.documentElement).toHaveAttribute("data-titles-disabled", "true"));
    const first = document.querySelector("button")!;
    expect(first).not.toHaveAttribute("title");
    expect(first).toHaveAttribute("data-original-title", "Send");
    const added = document.createElement("div");
    added.innerHTML = '<span title="Later">y</span>';
    document.body.appendChild(added);
    first.setAttribute("title", "Changed");
    await waitFor(() => expect(document.querySelector("[title]")).toBeNull());
    expect(added.querySelector("span")).toHaveAttribute("data-original-title", "Later");
    expect(first).toHaveAttribute("data-original-title", "Changed");
    hook.unmount();
  });
});
