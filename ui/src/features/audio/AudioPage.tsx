import { PagePlaceholder } from "@/app/layout/PagePlaceholder";

/** Route placeholder: the page itself comes with its own feature work. */
export default function Audio() {
  return <PagePlaceholder title="Audio" description="Speech engine and devices." />;
}
