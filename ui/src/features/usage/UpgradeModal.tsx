/** Quota dialog shown when the managed service reports the quota used up. */
export { UpgradeModal } from "@/features/interview/UsageViews";
