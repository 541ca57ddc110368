import { PagePlaceholder } from "@/app/layout/PagePlaceholder";

/** Route placeholder: the page itself comes with its own feature work. */
export default function Settings() {
  return <PagePlaceholder title="App Settings" description="Overlay, theme and start-up." />;
}
