import { PagePlaceholder } from "@/app/layout/PagePlaceholder";

/** Route placeholder: the page itself comes with its own feature work. */
export default function ChatHistoryPage() {
  return <PagePlaceholder title="Chats" description="Your saved conversations." />;
}
