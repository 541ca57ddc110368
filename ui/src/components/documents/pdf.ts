/**
 * Reading the text of a PDF file. The extractor is plugged in by whoever
 * brings one; until then every PDF counts as unreadable and its users show
 * their "could not parse" message.
 */
export type PdfTextExtractor = (file: File) => Promise<string>;

let extractor: PdfTextExtractor | null = null;

export function setPdfTextExtractor(next: PdfTextExtractor | null): void {
  extractor = next;
}

export function isPdfFile(file: Pick<File, "name" | "type">): boolean {
  return file.type === "application/pdf" || file.name.toLowerCase().endsWith(".pdf");
}

export async function parsePdfToText(file: File): Promise<string> {
  if (!extractor) throw new Error("No PDF text extractor is available");
  return (await extractor(file)).trim();
}
