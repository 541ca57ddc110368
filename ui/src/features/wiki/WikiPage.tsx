import { PagePlaceholder } from "@/app/layout/PagePlaceholder";

/** Route placeholder: the page itself comes with its own feature work. */
export default function WikiPage() {
  return <PagePlaceholder title="Wiki" description="Your notes, searched during interviews." />;
}
