import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

/** Mounts the interface of the current window. */
export function startWindow(): void {
  const rootElement = document.getElementById("root");
  if (!rootElement) return;
  createRoot(rootElement).render(
    <StrictMode>
      <div />
    </StrictMode>,
  );
}
