import { PagePlaceholder } from "@/app/layout/PagePlaceholder";

/** Route placeholder: the page itself comes with its own feature work. */
export default function Responses() {
  return <PagePlaceholder title="Responses" description="Answer length, language and scrolling." />;
}
