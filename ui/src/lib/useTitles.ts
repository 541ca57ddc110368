/**
 * Turns off the native tooltips of the window: every `title` attribute is
 * moved to "data-original-title", now and whenever one appears later.
 */
import { useEffect } from "react";

export const TITLES_START_DELAY_MS = 100;

function moveTitles(root: ParentNode): void {
  root.querySelectorAll("[title]").forEach((element) => {
    element.setAttribute("data-original-title", element.getAttribute("title") ?? "");
    element.removeAttribute("title");
  });
}

function carriesTitle(node: Node): boolean {
  if (!(node instanceof Element)) return false;
  return node.hasAttribute("title") || node.querySelector("[title]") !== null;
}

export function useTitles() {
  useEffect(() => {
    let observer: MutationObserver | null = null;
    let pending: ReturnType<typeof setTimeout> | null = null;
    const start = setTimeout(() => {
      const root = document.documentElement;
      root.setAttribute("data-titles-disabled", "true");
      root.removeAttribute("data-titles-enabled");
      moveTitles(document);
      observer = new MutationObserver((records) => {
        const relevant = records.some(
          (r) =>
            (r.type === "attributes" && r.attributeName === "title") ||
            (r.type === "childList" && Array.from(r.addedNodes).some(carriesTitle)),
        );
        if (!relevant || pending) return;
        pending = setTimeout(() => {
          pending = null;
          moveTitles(document);
        }, 0);
      });
      observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["title"] });
    }, TITLES_START_DELAY_MS);
    return () => {
      clearTimeout(start);
      if (pending) clearTimeout(pending);
      observer?.disconnect();
    };
  }, []);
  return { getTitle: (): string => "", titlesEnabled: false };
}
