/** Quota dialog shown when the managed service reports the quota used up (filled in with managed usage). */
export function UpgradeModal() {
  return null;
}
