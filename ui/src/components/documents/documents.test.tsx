import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { MarkdownDropZone } from "./MarkdownDropZone";
import { setPdfTextExtractor } from "./pdf";
import { ResumeUploadField } from "./ResumeUploadField";

afterEach(() => setPdfTextExtractor(null));

function Field({ initial = "" }: { initial?: string }) {
  const [value, setValue] = useState(initial);
  return <ResumeUploadField value={value} onChange={setValue} />;
}

const choose = (input: HTMLInputElement, file: File) => fireEvent.change(input, { target: { files: [file] } });

describe("document inputs", () => {
  it("takes the same file twice in a row and ignores drops while disabled", async () => {
    const onFile = vi.fn();
    const { container, rerender } = render(<MarkdownDropZone onFile={onFile} />);
    const input = container.querySelector('input[type="file"]') as HTMLInputElement;
    const file = new File(["# prep"], "prep.md");
    choose(input, file);
    choose(input, file);
    await waitFor(() => expect(onFile).toHaveBeenCalledTimes(2));
    expect(onFile).toHaveBeenLastCalledWith(file, "# prep");
    expect(input.value).toBe("");

    rerender(<MarkdownDropZone onFile={onFile} disabled />);
    fireEvent.drop(screen.getByRole("button"), { dataTransfer: { files: [file] } });
    await new Promise((r) => setTimeout(r, 20));
    expect(onFile).toHaveBeenCalledTimes(2);
  });

  it("reads a PDF through the extractor, and says so when it cannot", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { container } = render(<Field initial="typed" />);
    const input = container.querySelector('input[type="file"]') as HTMLInputElement;
    choose(input, new File(["%PDF"], "cv.pdf", { type: "application/pdf" }));
    expect(await screen.findByText("Could not parse PDF. Try exporting as .txt or copy-paste your resume.")).toBeInTheDocument();
    expect(screen.getByRole("textbox")).toHaveValue("typed");

    setPdfTextExtractor(async () => "  Ten years of Go  ");
    choose(input, new File(["%PDF"], "CV.PDF"));
    await waitFor(() => expect(screen.getByRole("textbox")).toHaveValue("Ten years of Go"));
  });

  it("offers to save the resume until the saved one equals the text", async () => {
    const user = userEvent.setup();
    render(<Field />);
    expect(screen.queryByRole("button", { name: "Save for future interviews" })).toBeNull();
    await user.type(screen.getByRole("textbox"), " cv ");
    await user.click(screen.getByRole("button", { name: "Save for future interviews" }));
    expect(localStorage.getItem("quorvel_user_resume")).toBe("cv");
    expect(screen.queryByRole("button", { name: "Save for future interviews" })).toBeNull();
    expect(screen.getByText("Saved resume loaded")).toBeInTheDocument();
    await user.type(screen.getByRole("textbox"), "!");
    expect(screen.getByRole("button", { name: "Save for future interviews" })).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Clear saved resume" }));
    expect(localStorage.getItem("quorvel_user_resume")).toBeNull();
  });

  it.each([
    {
      what: "Markdown drop zone",
      view: (onText: (text: string) => void) => <MarkdownDropZone onFile={(_, text) => onText(text)} />,
      area: () => screen.getByRole("button"),
    },
    {
      what: "resume field",
      view: (onText: (text: string) => void) => <ResumeUploadField value="" onChange={onText} />,
      area: () => screen.getByRole("button", { name: "Drop or click to upload resume" }),
    },
  ])("the $what opens its file chooser on Enter and Space and takes a dropped file", async ({ view, area }) => {
    const onText = vi.fn();
    const { container } = render(view(onText));
    const input = container.querySelector('input[type="file"]') as HTMLInputElement;
    const opened = vi.spyOn(input, "click");
    fireEvent.keyDown(area(), { key: "Enter" });
    fireEvent.keyDown(area(), { key: " " });
    fireEvent.keyDown(area(), { key: "a" });
    expect(opened).toHaveBeenCalledTimes(2);

    // The drop is taken here, not left to the browser, which would open the file.
    expect(fireEvent.drop(area(), { dataTransfer: { files: [new File(["dropped text"], "notes.md")] } })).toBe(false);
    await waitFor(() => expect(onText).toHaveBeenCalledWith("dropped text"));
  });
});
