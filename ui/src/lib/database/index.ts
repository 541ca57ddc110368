export * from "@/lib/database/client";
export * from "@/lib/database/system-prompts";
export * from "@/lib/database/conversations";
