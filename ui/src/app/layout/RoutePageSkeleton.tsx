import { Skeleton } from "@/components/ui/skeleton";

export function RoutePageSkeleton() {
  return (
    <div aria-busy="true" data-testid="route-page-skeleton">
      <div className="qv-page-header flex flex-col gap-2 pb-4 pt-12">
        <Skeleton className="h-7 w-56" />
        <Skeleton className="h-4 w-96" />
      </div>
      <div className="qv-page-content">
        <Skeleton className="h-40 rounded-card" />
        <Skeleton className="h-28 rounded-card" />
        <Skeleton className="h-56 rounded-card" />
      </div>
    </div>
  );
}
