import { Construction } from "lucide-react";
import { PageLayout } from "@/app/layout/PageLayout";
import { Empty } from "@/components/ui/empty";

/** Stand-in body of a page that is not built yet. */
export function PagePlaceholder({ title, description }: { title: string; description: string }) {
  return (
    <PageLayout title={title} description={description}>
      <div data-placeholder-page={title}>
        <Empty icon={<Construction />} title="This page is not available yet." />
      </div>
    </PageLayout>
  );
}
