/**
 * Reads a file as UTF-8 text. A file that is not valid UTF-8, or holds NUL
 * characters (a binary file), is refused with a message naming it.
 */
export async function readFileText(file: Blob): Promise<string> {
  const name = (file as Partial<File>).name || "The file";
  const bytes = await readFileBytes(file);
  let text: string;
  try {
    text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    throw new Error(`${name} is not a UTF-8 text file.`);
  }
  if (text.includes("\u0000")) throw new Error(`${name} is a binary file, not text.`);
  return text;
}

/** A file's bytes (through a FileReader where a file has no `arrayBuffer()`). */
export function readFileBytes(file: Blob): Promise<ArrayBuffer> {
  if (typeof file.arrayBuffer === "function") return file.arrayBuffer();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = () => reject(reader.error ?? new Error("Failed to read file"));
    reader.readAsArrayBuffer(file);
  });
}
