/**
 * A diagram block: the diagram library is loaded on first use and runs in its
 * strict security level (no script, no HTML labels, no clicks). Until it has
 * drawn, and when the source does not parse, the source is shown as code.
 */
import { useEffect, useId, useState } from "react";
import { Download } from "lucide-react";
import { CopyButton } from "@/components/ui/copy-button";

type Render = (id: string, source: string) => Promise<string>;

let renderer: Promise<Render> | null = null;

function isDark(): boolean {
  return document.documentElement.classList.contains("dark");
}

function loadRenderer(): Promise<Render> {
  if (!renderer) {
    renderer = import("mermaid").then(({ default: mermaid }) => {
      return async (id: string, source: string) => {
        mermaid.initialize({
          startOnLoad: false,
          securityLevel: "strict",
          theme: isDark() ? "dark" : "default",
        });
        const { svg } = await mermaid.render(id, source);
        return svg;
      };
    });
    renderer.catch(() => {
      renderer = null;
    });
  }
  return renderer;
}

function downloadSvg(svg: string): void {
  const url = URL.createObjectURL(new Blob([svg], { type: "image/svg+xml" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = "diagram.svg";
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

export function MermaidDiagram({ source, isStreaming }: { source: string; isStreaming: boolean }) {
  const [svg, setSvg] = useState<string | null>(null);
  const id = "qv-mermaid-" + useId().replace(/[^a-zA-Z0-9_-]/g, "");

  useEffect(() => {
    setSvg(null);
    if (isStreaming) return;
    let cancelled = false;
    loadRenderer()
      .then((render) => render(id, source))
      .then((out) => {
        if (!cancelled) setSvg(out);
      })
      .catch((error: unknown) => console.debug("Diagram not drawn:", error));
    return () => {
      cancelled = true;
    };
  }, [id, source, isStreaming]);

  return (
    <div className="qv-mermaid my-2 rounded-lg border border-border">
      <div className="flex items-center justify-end gap-1 px-2 py-0.5">
        {svg !== null ? (
          <button type="button" aria-label="Download diagram" title="Download diagram" onClick={() => downloadSvg(svg)}>
            <Download className="size-4" />
          </button>
        ) : null}
        <CopyButton content={source} />
      </div>
      {svg !== null ? (
        // Drawn by the diagram library in strict mode, which sanitises its output.
        <div className="overflow-x-auto p-2" dangerouslySetInnerHTML={{ __html: svg }} />
      ) : (
        <pre className="overflow-x-auto p-2 text-xs">
          <code>{source}</code>
        </pre>
      )}
    </div>
  );
}
