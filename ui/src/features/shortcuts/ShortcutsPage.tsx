import { PagePlaceholder } from "@/app/layout/PagePlaceholder";

/** Route placeholder: the page itself comes with its own feature work. */
export default function Shortcuts() {
  return <PagePlaceholder title="Cursor & Keyboard Shortcuts" description="Global shortcuts and pointer settings." />;
}
