import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MemoryRouter } from "react-router";
import { beforeEach, expect, it } from "vitest";
import { getInterviewSettings } from "@/lib/database/interview-settings";
import { installAppCoreFake } from "@/test/app-core-fake";
import { WikiEmbeddingsSection } from "./WikiEmbeddingsSection";

Object.assign(Element.prototype, {
  hasPointerCapture: () => false,
  setPointerCapture: () => {},
  releasePointerCapture: () => {},
  scrollIntoView: () => {},
});

beforeEach(async () => {
  await installAppCoreFake();
});

it("shows the engine of a database made by the schema (cloud) and saves a new choice at once", async () => {
  const user = userEvent.setup();
  render(
    <MemoryRouter>
      <WikiEmbeddingsSection />
    </MemoryRouter>,
  );
  const trigger = await screen.findByRole("combobox");
  expect(trigger).toHaveTextContent("Quorvel Cloud embeddings (managed OpenAI)");
  expect(screen.getByText("Wiki chunks are sent to Quorvel Cloud for embedding. Content is not used to train models.")).toBeInTheDocument();

  await user.click(trigger);
  const list = await screen.findByRole("listbox");
  expect(within(list).getAllByRole("option").map((o) => o.textContent)).toEqual([
    "Local MiniLM-L6-v2 (recommended — private, offline)",
    "Quorvel Cloud embeddings (managed OpenAI)",
  ]);
  await user.click(within(list).getByRole("option", { name: /Local MiniLM/ }));
  await screen.findByText("Wiki chunks are embedded locally. Re-index documents after switching models.");
  await waitFor(async () => expect((await getInterviewSettings()).embeddingModel).toBe("sentence-transformers/all-MiniLM-L6-v2"));
});
