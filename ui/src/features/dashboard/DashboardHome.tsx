import { PagePlaceholder } from "@/app/layout/PagePlaceholder";

/** Route placeholder: the page itself comes with its own feature work. */
export default function Dashboard() {
  return <PagePlaceholder title="Dashboard" description="Your interview prep, recent sessions and quick start." />;
}
