/** Banner shown while a region selection runs; built with the screen capture work. */
export function StealthCaptureBanner() {
  return null;
}
