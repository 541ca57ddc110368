/** The first-run wizard (route "/onboarding"); built with the onboarding work. */
export default function Onboarding() {
  return <div className="flex h-full items-center justify-center bg-background" data-placeholder-page="onboarding" />;
}
