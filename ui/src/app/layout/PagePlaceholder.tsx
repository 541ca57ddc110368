import { PageLayout } from "@/app/layout/PageLayout";

/** Stand-in body of a page that is not built yet. */
export function PagePlaceholder({ title, description }: { title: string; description: string }) {
  return (
    <PageLayout title={title} description={description}>
      <div className="qv-empty-state" data-placeholder-page={title}>
        This page is not available yet.
      </div>
    </PageLayout>
  );
}
