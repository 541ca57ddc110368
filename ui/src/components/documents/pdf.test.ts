import { beforeAll, describe, expect, it } from "vitest";
import { installPdfWorkerForTests, makePdf } from "@/test/pdf-fixture";
import { isPdfFile, joinPdfPages, parsePdfToText } from "./pdf";

beforeAll(installPdfWorkerForTests);

describe("PDF text", () => {
  it.each([
    [{ name: "cv.PDF", type: "" }, true],
    [{ name: "cv", type: "application/pdf" }, true],
    [{ name: "cv.pdf.txt", type: "text/plain" }, false],
  ])("isPdfFile(%j) is %s", (file, expected) => {
    expect(isPdfFile(file)).toBe(expected);
  });

  it("joins items with blanks and pages with blank lines", () => {
    expect(joinPdfPages([[{ str: "Jane" }, { str: "Doe" }, {}], [{ str: "Rust" }]])).toBe("Jane Doe \n\nRust");
  });

  it("reads the text of every page of a real PDF", async () => {
    const file = new File([makePdf(["Jane Doe - Staff Engineer", "Led the (Kafka) migration"])], "cv.pdf", { type: "application/pdf" });
    expect(await parsePdfToText(file)).toBe("Jane Doe - Staff Engineer\n\nLed the (Kafka) migration");
  });

  it("refuses a file that only claims to be a PDF", async () => {
    const file = new File(["just text, not a pdf"], "fake.pdf", { type: "application/pdf" });
    await expect(parsePdfToText(file)).rejects.toThrow();
  });
});

describe("PDF worker script", () => {
  it("runs as a classic script: the shipped module's only export goes", async () => {
    const { readFileSync } = await import("node:fs");
    const { createRequire } = await import("node:module");
    const { classicWorkerSource } = await import("@/lib/blobWorker");
    const path = createRequire(import.meta.url).resolve("pdfjs-dist/legacy/build/pdf.worker.min.mjs");
    const source = readFileSync(path, "utf8");
    const classic = classicWorkerSource(source);
    expect(source.length - classic.length).toBeLessThan(64);
    // Booleans, not the megabyte of text, in a failure message.
    expect(/\bexport\s*\{/.test(classic)).toBe(false);
    expect(/\bimport\s*(\(|\.meta)/.test(classic)).toBe(false);
  });
});
