/**
 * The content hash of a wiki document: djb2 with XOR over the UTF-16 code
 * units, as "h" and lower-case hexadecimal ("abc" gives "hb873285").
 */
export function hashContent(text: string): string {
  let h = 5381;
  for (let i = 0; i < text.length; i++) {
    h = (Math.imul(h, 33) ^ text.charCodeAt(i)) >>> 0;
  }
  return "h" + h.toString(16);
}
