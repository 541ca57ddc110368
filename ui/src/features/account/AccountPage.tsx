import { PagePlaceholder } from "@/app/layout/PagePlaceholder";

/** Route placeholder: the page itself comes with its own feature work. */
export default function Account() {
  return <PagePlaceholder title="Account" description="Your plan and usage." />;
}
