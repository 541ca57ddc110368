import { useId, useState } from "react";
import { LoaderCircle } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/primitives";
import { fetchJobDescriptionFromUrl } from "@/lib/prep/service";
import { cn } from "@/lib/utils";

interface FetchTexts {
  hint: string;
  failure: string;
  errorLine: string;
}

const PAGE_TEXTS: FetchTexts = {
  hint: "Auto-fill job description from a public careers page URL.",
  failure: "Could not fetch URL.",
  errorLine: "Could not fetch URL.",
};

const ONBOARDING_TEXTS: FetchTexts = {
  hint: "Paste a public careers page URL to auto-fill the job description.",
  failure: "Could not fetch this URL. Paste the job description manually.",
  errorLine: "Could not fetch this URL. Paste the job description manually. You can paste or upload the job description below.",
};

interface FetchProps {
  /** Receives the fetched job description, which replaces the current one. */
  onFetched: (jobDescription: string) => void;
  className?: string;
}

function UrlFetch({ onFetched, className, texts }: FetchProps & { texts: FetchTexts }) {
  const id = useId();
  const [url, setUrl] = useState("");
  const [fetching, setFetching] = useState(false);
  const [failed, setFailed] = useState(false);

  const fetchIt = async () => {
    setFetching(true);
    setFailed(false);
    try {
      const result = await fetchJobDescriptionFromUrl(url);
      onFetched(result.job_description);
    } catch (error) {
      console.warn("Job posting fetch failed:", error);
      setFailed(true);
    } finally {
      setFetching(false);
    }
  };

  return (
    <div className={cn("flex flex-col gap-1.5", className)} data-slot="job-url-fetch">
      <label htmlFor={id} className="text-sm font-medium">
        Job posting URL
      </label>
      <div className="flex gap-2">
        <Input
          id={id}
          type="url"
          value={url}
          disabled={fetching}
          placeholder="https://careers.example.com/jobs/senior-engineer"
          onChange={(event) => setUrl(event.target.value)}
          onKeyDown={(event) => {
            event.stopPropagation();
            if (event.key === "Enter" && url.trim() !== "" && !fetching) void fetchIt();
          }}
        />
        <Button variant="outline" disabled={fetching || url.trim() === ""} onClick={() => void fetchIt()}>
          {fetching && <LoaderCircle className="animate-spin" aria-hidden="true" />}
          {fetching ? "Fetching…" : "Fetch JD"}
        </Button>
      </div>
      <p role={failed ? "alert" : undefined} className={cn("text-xs", failed ? "text-qv-error" : "text-muted-foreground")}>
        {failed ? texts.errorLine : texts.hint}
      </p>
    </div>
  );
}

/** The job-posting URL field of the interview prep page. */
export function JobDescriptionUrlFetch(props: FetchProps) {
  return <UrlFetch {...props} texts={PAGE_TEXTS} />;
}

/** The job-posting URL field of the first-run wizard. */
export function OnboardingJobDescriptionUrlFetch(props: FetchProps) {
  return <UrlFetch {...props} texts={ONBOARDING_TEXTS} />;
}
