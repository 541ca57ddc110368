/**
 * The web view (Chromium 102) has no `Response.prototype.bytes()`, which the
 * code highlighter uses to load its engine; without it every code block
 * would stay plain text. Adds the method where it is missing.
 */
export function ensureResponseBytes(): void {
  const proto = globalThis.Response?.prototype as { bytes?: unknown } | undefined;
  if (!proto || typeof proto.bytes === "function") return;
  Object.defineProperty(proto, "bytes", {
    configurable: true,
    writable: true,
    value: async function bytes(this: Response): Promise<Uint8Array> {
      return new Uint8Array(await this.arrayBuffer());
    },
  });
}
