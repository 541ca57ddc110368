import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { beforeAll, expect, it, vi } from "vitest";
import { installPdfWorkerForTests, makePdf } from "@/test/pdf-fixture";
import { ResumeUploadField } from "./ResumeUploadField";

beforeAll(installPdfWorkerForTests);

function Field({ initial = "" }: { initial?: string }) {
  const [value, setValue] = useState(initial);
  return <ResumeUploadField value={value} onChange={setValue} />;
}

const chooser = () => document.querySelector('input[type=file][accept=".md,.markdown,.txt,.pdf"]') as HTMLInputElement;

it("reads a resume PDF's text into the field, and the same file again after an edit", async () => {
  const user = userEvent.setup();
  render(<Field initial="old text" />);
  const pdf = new File([makePdf(["Jane Doe", "Staff Engineer"])], "resume.pdf", { type: "application/pdf" });
  await user.upload(chooser(), pdf);
  const box = screen.getByPlaceholderText("Paste resume or key bullets…");
  await waitFor(() => expect(box).toHaveValue("Jane Doe\n\nStaff Engineer"));
  await user.clear(box);
  await user.upload(chooser(), pdf);
  await waitFor(() => expect(box).toHaveValue("Jane Doe\n\nStaff Engineer"));
});

it("says so when a PDF cannot be read, and keeps the value", async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  const user = userEvent.setup();
  render(<Field initial="kept" />);
  await user.upload(chooser(), new File(["%PDF-1.4 broken"], "cv.pdf", { type: "application/pdf" }));
  expect(await screen.findByText("Could not parse PDF. Try exporting as .txt or copy-paste your resume.")).toBeInTheDocument();
  expect(screen.getByPlaceholderText("Paste resume or key bullets…")).toHaveValue("kept");
});
