import type { ReactNode } from "react";
import { useNavigate } from "react-router";
import { ArrowLeft } from "lucide-react";
import { Button } from "@/components/ui/button";
import { cn } from "@/lib/utils";

export interface PageHeaderProps {
  title: string;
  description?: string;
  isMainTitle?: boolean;
  titleClassName?: string;
  descriptionClassName?: string;
  rightSlot?: ReactNode;
  showBorder?: boolean;
  className?: string;
  allowBackButton?: boolean;
}

export function PageHeader({
  title,
  description,
  isMainTitle = false,
  titleClassName,
  descriptionClassName,
  rightSlot = null,
  showBorder = false,
  className,
  allowBackButton = false,
}: PageHeaderProps) {
  const navigate = useNavigate();
  const hasRight = rightSlot !== null && rightSlot !== undefined;
  const bordered = isMainTitle && (showBorder || !hasRight);
  return (
    <div className={cn(hasRight ? "flex flex-row items-start justify-between gap-4" : "flex flex-col", className)}>
      <div className={cn("flex min-w-0 flex-col", bordered && "border-b border-border pb-2")}>
        <div className="flex min-w-0 items-center gap-2">
          {allowBackButton && (
            <Button variant="outline" size="icon" aria-label="Back" onClick={() => navigate(-1)}>
              <ArrowLeft />
            </Button>
          )}
          <h1 className={cn("truncate font-semibold", isMainTitle ? "text-2xl" : "text-lg", titleClassName)}>{title}</h1>
        </div>
        {description && (
          <p className={cn("select-none text-sm text-muted-foreground", descriptionClassName)}>{description}</p>
        )}
      </div>
      {hasRight && <div className="shrink-0">{rightSlot}</div>}
    </div>
  );
}

export interface PageLayoutProps {
  title: string;
  description: string;
  rightSlot?: ReactNode;
  allowBackButton?: boolean;
  isMainTitle?: boolean;
  children?: ReactNode;
}

export function PageLayout({
  title,
  description,
  rightSlot,
  allowBackButton = false,
  isMainTitle = true,
  children,
}: PageLayoutProps) {
  return (
    <>
      <header className="qv-page-header pb-4 pt-12">
        <PageHeader
          title={title}
          description={description}
          rightSlot={rightSlot}
          allowBackButton={allowBackButton}
          isMainTitle={isMainTitle}
          showBorder={false}
          titleClassName="qv-page-header__title"
          descriptionClassName="qv-page-header__desc"
        />
      </header>
      <div className="overflow-y-auto" style={{ height: "calc(100vh - 6.5rem)" }}>
        <div className="qv-page-content pb-8">{children}</div>
      </div>
    </>
  );
}
