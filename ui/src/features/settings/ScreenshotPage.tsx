import { PagePlaceholder } from "@/app/layout/PagePlaceholder";

/** Route placeholder: the page itself comes with its own feature work. */
export default function ScreenshotPage() {
  return <PagePlaceholder title="Screenshot" description="How screenshots are taken and sent." />;
}
