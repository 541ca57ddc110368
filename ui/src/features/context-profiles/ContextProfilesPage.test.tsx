import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MemoryRouter } from "react-router";
import { beforeEach, describe, expect, it } from "vitest";
import { getActiveContextProfile, getAllContextProfiles } from "@/lib/database/context-profiles";
import { updateInterviewSettings } from "@/lib/database/interview-settings";
import { getAllWikiDocuments } from "@/lib/database/wiki-documents";
import { resetLocalEmbeddingModelForTests } from "@/lib/embeddings/embedTexts";
import { LOCAL_EMBEDDING_MODEL } from "@/lib/embeddings/engines";
import { installAppCoreFake } from "@/test/app-core-fake";
import { fakeBridge } from "@/test/bridge-fake";
import { installWikiCommands } from "@/test/wiki-core-fake";
import ContextProfilesPage from "./ContextProfilesPage";
import { formatStrategyLabel } from "./strategyLabel";

beforeEach(async () => {
  await installAppCoreFake();
  fakeBridge.label = "dashboard";
  resetLocalEmbeddingModelForTests();
  installWikiCommands(fakeBridge);
  await updateInterviewSettings({ embeddingModel: LOCAL_EMBEDDING_MODEL });
});

function renderPage() {
  return render(
    <MemoryRouter>
      <ContextProfilesPage />
    </MemoryRouter>,
  );
}

const dropZone = () => screen.getByRole("button", { name: "Drop your interview prep markdown" });
const chooser = () => dropZone().querySelector("input[type=file]") as HTMLInputElement;

describe("strategy label", () => {
  const profile = (over: object) => ({ job_description: "", prep_notes: "", resume: "", wiki_document_id: null, context_strategy: "auto", ...over });
  it.each([
    ["auto with a linked document", { wiki_document_id: 4 }, "Smart retrieval (low token, +embedding latency)"],
    ["rag", { context_strategy: "rag" }, "Smart retrieval (low token, +embedding latency)"],
    ["full with a linked document", { context_strategy: "full", wiki_document_id: 4 }, "Full context"],
    ["auto, 45,000 characters", { prep_notes: "x".repeat(45_000) }, "Smart retrieval"],
    ["auto, 30,000 characters", { prep_notes: "x".repeat(30_000) }, "Full context (fastest — no retrieval delay)"],
  ])("%s is labelled as expected", (_case, over, label) => {
    expect(formatStrategyLabel(profile(over))).toBe(label);
  });
});

describe("Interview Prep page", () => {
  it("turns a large dropped document into the active profile, delivered by retrieval", async () => {
    const user = userEvent.setup();
    renderPage();
    await screen.findByText("No interview prep loaded");
    await user.click(screen.getByRole("checkbox", { name: /Parse structure with AI/ }));
    const body = "## Role\nStaff engineer at Acme.\n\n## Experience\nKafka at scale.\n\n## Questions\n" + "Practice answer. ".repeat(3600);
    await user.upload(chooser(), new File([body], "acme-prep.md", { type: "text/markdown" }));

    const preview = await screen.findByText("Import preview");
    const card = preview.closest("[data-slot=prep-preview]") as HTMLElement;
    expect(within(card).getByText(/Basic headings/)).toBeInTheDocument();
    expect(within(card).getByText("Smart retrieval — full doc embedded once, top chunks per question")).toBeInTheDocument();
    expect(within(card).getByRole("combobox")).toHaveValue("rag");
    expect(screen.getByRole("textbox", { name: "Profile name" })).toHaveValue("acme-prep");

    await user.selectOptions(within(card).getByRole("combobox"), "auto");
    await user.click(within(card).getByRole("button", { name: "Load for interview" }));
    await waitFor(() => expect(screen.queryByText("Import preview")).not.toBeInTheDocument());

    const active = await getActiveContextProfile();
    expect(active).toMatchObject({ name: "acme-prep", context_strategy: "auto", profile_type: "interview_prep" });
    const [doc] = await getAllWikiDocuments();
    expect(active!.wiki_document_id).toBe(doc!.id);
    const ready = await screen.findByText(/acme-prep is active/);
    expect(ready).toHaveTextContent("acme-prep is active — Smart retrieval (low token, +embedding latency).");
    expect(screen.getByText(`Smart retrieval (low token, +embedding latency) · wiki doc #${doc!.id}`)).toBeInTheDocument();
    expect(screen.getByRole("textbox", { name: "Profile name" })).toHaveValue("");
  });

  it("says when a document has no headings, refuses an empty or binary file, and accepts the same file twice", async () => {
    const user = userEvent.setup();
    renderPage();
    await user.click(await screen.findByRole("checkbox", { name: /Parse structure with AI/ }));
    await user.upload(chooser(), new File(["  \n "], "blank.md"));
    expect(await screen.findByText("blank.md is empty.")).toBeInTheDocument();
    await user.upload(chooser(), new File([new Uint8Array([0xff, 0xfe, 0x00, 0x41])], "bin.md"));
    expect(await screen.findByText("bin.md is not a UTF-8 text file.")).toBeInTheDocument();

    const plain = new File(["Just some notes without any structure."], "notes.txt");
    await user.upload(chooser(), plain);
    expect(await screen.findByText("No Markdown headings found: the whole document is kept as prep notes.")).toBeInTheDocument();
    expect(screen.getByRole("textbox", { name: "Prep notes" })).toHaveValue("Just some notes without any structure.");
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    await user.upload(chooser(), plain);
    expect(await screen.findByText("Import preview")).toBeInTheDocument();
  });

  it("falls back to a full profile when the wiki engine is unavailable", async () => {
    const user = userEvent.setup();
    fakeBridge.on("ensure_local_embedding_model", () => {
      throw "Failed to load local embedding model: offline";
    });
    renderPage();
    await user.click(await screen.findByRole("checkbox", { name: /Parse structure with AI/ }));
    await user.upload(chooser(), new File(["# Big\n" + "x".repeat(50_000)], "big.md"));
    await user.click(await screen.findByRole("button", { name: "Load for interview" }));
    await screen.findByText("Big is active — Full context (fastest — no retrieval delay).");
    expect((await getActiveContextProfile())!.context_strategy).toBe("full");
  });

  it("creates, activates, edits and deletes profiles by hand", async () => {
    const user = userEvent.setup();
    renderPage();
    await screen.findByText("Drop a prep markdown file or create a profile manually.");
    await user.type(screen.getByRole("textbox", { name: "Profile name" }), "Globex SRE");
    await user.type(screen.getByRole("textbox", { name: "Job description" }), "Keep it up");
    await user.click(screen.getByRole("button", { name: "Create & Activate" }));
    await screen.findByText("Globex SRE is active — Full context (fastest — no retrieval delay).");

    const card = document.querySelector('[data-profile="Globex SRE"]') as HTMLElement;
    expect(within(card).getByText("JD 10 · Prep 0 · Resume 0")).toBeInTheDocument();
    await user.click(within(card).getByRole("button", { name: "Edit" }));
    expect(screen.getByText("Edit Profile")).toBeInTheDocument();
    await user.type(screen.getByRole("textbox", { name: "Resume" }), "SRE for 6 years");
    await user.click(screen.getByRole("button", { name: "Save Changes" }));
    await waitFor(async () => expect((await getAllContextProfiles())[0]!.resume).toBe("SRE for 6 years"));
    expect(screen.getByText("Manual profile")).toBeInTheDocument();

    await user.click(within(document.querySelector('[data-profile="Globex SRE"]') as HTMLElement).getByRole("button", { name: "Delete Globex SRE" }));
    await screen.findByText("Drop a prep markdown file or create a profile manually.");
    expect(await getActiveContextProfile()).toBeNull();
  });
});
