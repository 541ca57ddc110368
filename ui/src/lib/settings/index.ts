export * from "@/lib/settings/keys";
export * from "@/lib/settings/safe-storage";
export * from "@/lib/settings/customizable";
export * from "@/lib/settings/overlay";
export * from "@/lib/settings/preferences";
export * from "@/lib/settings/shortcuts";
export * from "@/lib/settings/bootstrap";
