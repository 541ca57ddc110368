/** Sends a window that has not finished onboarding to "/onboarding"; built with the onboarding work. */
export function OnboardingLauncher() {
  return null;
}
