import { PageLayout } from "@/app/layout/PageLayout";
import { APP_NAME, APP_TAGLINE } from "@/lib/prompts";
import { InterviewHome } from "./InterviewHome";

/** The dashboard's start page ("/dashboard"). */
export default function Dashboard() {
  return (
    <PageLayout title={APP_NAME} description={APP_TAGLINE}>
      <InterviewHome />
    </PageLayout>
  );
}
