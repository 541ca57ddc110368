import { PageLayout } from "@/app/layout/PageLayout";
import { useApp } from "@/app/context/AppProvider";
import { OverlayVisibleWarning } from "@/features/overlay/chrome";
import { InterviewPrepChat } from "./InterviewPrepChat";

/** The dashboard page of the prep agent ("/dashboard/interview-prep"). */
export default function InterviewPrepPage() {
  const { stealthModeEnabled } = useApp();
  return (
    <PageLayout
      title="Interview prep"
      description="Conversational agent — research, refine, and save prep for interview mode."
    >
      {!stealthModeEnabled && <OverlayVisibleWarning className="self-start bg-[#ffb00526] text-qv-ink" />}
      <InterviewPrepChat />
    </PageLayout>
  );
}
