import { PagePlaceholder } from "@/app/layout/PagePlaceholder";

/** Route placeholder: the page itself comes with its own feature work. */
export default function ContextProfilesPage() {
  return <PagePlaceholder title="Context Profiles" description="Job descriptions, notes and résumés for your answers." />;
}
