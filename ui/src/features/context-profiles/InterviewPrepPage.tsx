import { PagePlaceholder } from "@/app/layout/PagePlaceholder";

/** Route placeholder: the page itself comes with its own feature work. */
export default function InterviewPrepPage() {
  return <PagePlaceholder title="Interview Prep" description="Prepare for your next interview." />;
}
