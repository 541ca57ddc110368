import { clsx, type ClassValue } from "clsx";
import { errorText } from "@/lib/core";
import { extendTailwindMerge } from "tailwind-merge";

// Our own theme scale entries, so that they conflict with the built-in ones.
const twMerge = extendTailwindMerge({
  extend: {
    theme: { radius: ["card"] },
  },
});

/** Joins class names and lets later Tailwind utilities override earlier ones. */
export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}

/** A failure's message for showing, or `fallback` when it has none. */
export function toErrorMessage(failure: unknown, fallback = "Something went wrong"): string {
  const message = errorText(failure).trim();
  return message !== "" ? message : fallback;
}
