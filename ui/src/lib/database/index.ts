export * from "@/lib/database/client";
export * from "@/lib/database/system-prompts";
export * from "@/lib/database/conversations";
export * from "@/lib/database/context-profiles";
export * from "@/lib/database/wiki-documents";
export * from "@/lib/database/interview-settings";
