import { afterEach, describe, expect, it } from "vitest";
import { ensureResponseBytes } from "./responseBytes";

describe("ensureResponseBytes", () => {
  const proto = Response.prototype as { bytes?: unknown };
  const original = Object.getOwnPropertyDescriptor(Response.prototype, "bytes");

  afterEach(() => {
    if (original) Object.defineProperty(Response.prototype, "bytes", original);
    else delete proto.bytes;
  });

  it("adds bytes() where the browser lacks it, reading the whole body", async () => {
    delete proto.bytes;
    expect(typeof proto.bytes).toBe("undefined");
    ensureResponseBytes();
    const out = await (new Response(new Uint8Array([0, 97, 255])) as Response & { bytes(): Promise<Uint8Array> }).bytes();
    expect(out).toBeInstanceOf(Uint8Array);
    expect(Array.from(out)).toEqual([0, 97, 255]);
  });

  it("leaves a browser's own bytes() alone", () => {
    const own = async () => new Uint8Array();
    Object.defineProperty(Response.prototype, "bytes", { configurable: true, writable: true, value: own });
    ensureResponseBytes();
    expect(proto.bytes).toBe(own);
  });
});
