import { PagePlaceholder } from "@/app/layout/PagePlaceholder";

/** Route placeholder: the page itself comes with its own feature work. */
export default function SystemPrompts() {
  return <PagePlaceholder title="System Prompts" description="Choose how answers are written." />;
}
