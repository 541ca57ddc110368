import { useTour } from "@/lib/tours";

/** Lets the dashboard tour start whenever the dashboard frame is shown. */
export function TourMount() {
  useTour();
  return null;
}
