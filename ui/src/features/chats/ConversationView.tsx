import { PagePlaceholder } from "@/app/layout/PagePlaceholder";

/** Route placeholder: the page itself comes with its own feature work. */
export default function View() {
  return <PagePlaceholder title="Conversation" description="One saved conversation." />;
}
