import { useEffect, useState } from "react";
import { CircleCheck, CircleX, LoaderCircle, X } from "lucide-react";
import { clearWikiImportJob, subscribeWikiImportJob, type WikiImportJobState } from "./importJob";

/** The background wiki import's progress and result, above every dashboard page. */
export function WikiImportBanner() {
  const [job, setJob] = useState<WikiImportJobState | null>(null);
  useEffect(() => subscribeWikiImportJob(setJob), []);
  if (!job || job.status === "idle") return null;

  let icon;
  let title;
  let detail;
  if (job.status === "running") {
    icon = <LoaderCircle className="size-4 animate-spin text-qv-blue" aria-hidden="true" />;
    title = "Wiki import running in background";
    detail = job.progress;
  } else if (job.status === "done") {
    const r = job.result;
    icon = <CircleCheck className="size-4 text-green-600" aria-hidden="true" />;
    title = "Wiki import finished";
    detail = r ? `Imported ${r.imported}, skipped ${r.skipped}, failed ${r.failed}, ${r.totalChunks} chunks embedded.` : null;
  } else {
    icon = <CircleX className="size-4 text-qv-error" aria-hidden="true" />;
    title = "Wiki import failed";
    detail = job.error;
  }

  return (
    <div role="status" aria-live="polite" className="qv-frosted-card mb-4 flex items-start gap-3 px-4 py-3" data-slot="wiki-import-banner" data-status={job.status}>
      <span className="mt-0.5">{icon}</span>
      <div className="flex min-w-0 flex-1 flex-col gap-0.5">
        <span className="text-sm font-medium">{title}</span>
        {detail && <span className="break-words text-xs text-muted-foreground">{detail}</span>}
      </div>
      {job.status !== "running" && (
        <button type="button" aria-label="Dismiss wiki import status" className="text-muted-foreground hover:text-qv-ink" onClick={clearWikiImportJob}>
          <X className="size-4" />
        </button>
      )}
    </div>
  );
}
