import type { HTMLAttributes } from "react";
import { cn } from "@/lib/utils";

type DivProps = HTMLAttributes<HTMLDivElement>;

export function Card({ className, ...props }: DivProps) {
  return <div data-slot="card" className={cn("qv-frosted-card flex flex-col gap-4", className)} {...props} />;
}

export function CardHeader({ className, ...props }: DivProps) {
  return <div data-slot="card-header" className={cn("flex flex-col gap-1", className)} {...props} />;
}

export function CardTitle({ className, ...props }: DivProps) {
  return <div data-slot="card-title" className={cn("font-semibold leading-none text-qv-ink", className)} {...props} />;
}

export function CardDescription({ className, ...props }: DivProps) {
  return <div data-slot="card-description" className={cn("text-sm text-qv-graphite", className)} {...props} />;
}

export function CardContent({ className, ...props }: DivProps) {
  return <div data-slot="card-content" className={cn(className)} {...props} />;
}

export function FrostedCard({ className, ...props }: DivProps) {
  return <div className={cn("qv-frosted-card", className)} {...props} />;
}

export function SettingsSection({ id, className, ...props }: HTMLAttributes<HTMLElement>) {
  return <section id={id} className={cn("qv-settings-section", className)} {...props} />;
}
