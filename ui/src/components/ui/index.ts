export { cn } from "@/lib/utils";
export { Button, buttonVariants, type ButtonProps } from "@/components/ui/button";
export { Card, CardContent, CardDescription, CardHeader, CardTitle, FrostedCard, SettingsSection } from "@/components/ui/card";
export { CopyButton } from "@/components/ui/copy-button";
export { Selection, normalizeSelectionOptions, type SelectionOption } from "@/components/ui/selection";
export * from "@/components/ui/primitives";
export { Empty, type EmptyProps } from "@/components/ui/empty";
