/**
 * Reading the text of a PDF file with pdf.js. The library and its worker ship
 * inside the bundle and load from the app's own scheme on first use; the
 * font evaluation path that can run code from a document stays off.
 */
import { pdfWorkerPort } from "./pdfWorker";
import { readFileBytes } from "./readFileText";

export type PdfTextExtractor = (file: File) => Promise<string>;

export function isPdfFile(file: Pick<File, "name" | "type">): boolean {
  return file.type === "application/pdf" || file.name.toLowerCase().endsWith(".pdf");
}

interface TextItemLike {
  str?: unknown;
}

/** Joins each page's text items with blanks and the pages with blank lines. */
export function joinPdfPages(pages: readonly (readonly TextItemLike[])[]): string {
  return pages
    .map((items) => items.map((item) => (typeof item.str === "string" ? item.str : "")).join(" "))
    .join("\n\n")
    .trim();
}

async function extractWithPdfjs(file: File): Promise<string> {
  const [pdfjs, workerUrl] = await Promise.all([
    import("pdfjs-dist/legacy/build/pdf.mjs"),
    import("pdfjs-dist/legacy/build/pdf.worker.min.mjs?url"),
  ]);
  pdfjs.GlobalWorkerOptions.workerSrc = workerUrl.default;
  const port = await pdfWorkerPort(async () => (await import("pdfjs-dist/legacy/build/pdf.worker.min.mjs?raw")).default);
  if (port) pdfjs.GlobalWorkerOptions.workerPort = port;
  const data = new Uint8Array(await readFileBytes(file));
  const document = await pdfjs.getDocument({
    data,
    isEvalSupported: false,
    disableFontFace: true,
    verbosity: pdfjs.VerbosityLevel.ERRORS,
  }).promise;
  try {
    const pages: TextItemLike[][] = [];
    for (let number = 1; number <= document.numPages; number++) {
      const page = await document.getPage(number);
      pages.push((await page.getTextContent()).items as TextItemLike[]);
      page.cleanup();
    }
    return joinPdfPages(pages);
  } finally {
    await document.destroy();
  }
}

let extractor: PdfTextExtractor = extractWithPdfjs;

/** Replaces the extractor (tests); `null` restores pdf.js. */
export function setPdfTextExtractor(next: PdfTextExtractor | null): void {
  extractor = next ?? extractWithPdfjs;
}

export async function parsePdfToText(file: File): Promise<string> {
  return (await extractor(file)).trim();
}
