/**
 * Product tours pop up a while after a view mounts. In a slow test on a busy
 * machine that moment lands in the middle of a test about something else (an
 * extra dialog, a second "Close" button), so every test starts with both
 * tours marked done; a test about tours opts in with `allowTours()`.
 */
import { STORAGE_KEYS } from "@/lib/settings/keys";

export function markToursDone(): void {
  localStorage.setItem(STORAGE_KEYS.TOUR_COMPLETED, "1");
  localStorage.setItem(STORAGE_KEYS.OVERLAY_TOUR_COMPLETED, "1");
}

export function allowTours(): void {
  localStorage.removeItem(STORAGE_KEYS.TOUR_COMPLETED);
  localStorage.removeItem(STORAGE_KEYS.OVERLAY_TOUR_COMPLETED);
}
