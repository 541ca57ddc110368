import { useNavigate } from "react-router";
import { BookOpen, Briefcase, CircleCheck, CircleUser, TriangleAlert, WandSparkles } from "lucide-react";
import { useApp } from "@/app/context/AppProvider";
import { Button } from "@/components/ui/button";
import { Card } from "@/components/ui/card";
import { Skeleton } from "@/components/ui/skeleton";
import { InterviewPermissionChecklist } from "@/features/audio/PermissionViews";
import { interviewPermissionsReady } from "@/features/audio/permissions";
import { DashboardUsageStats, QuotaChip } from "@/features/interview/UsageViews";
import { getDatabase } from "@/lib/database/client";
import { getPlatform } from "@/lib/platform";
import { APP_NAME, APP_TAGLINE } from "@/lib/prompts";
import { cn } from "@/lib/utils";
import { buildSetupChecklist, isSpeechEngineReady, type SetupItem } from "./setupChecklist";
import { StealthStatusCard } from "./StealthStatusCard";
import { useHomeStatus } from "./useHomeStatus";

const PERMISSIONS_CARD_ID = "interview-permissions";

const TIPS = [
  "Start capture in the overlay to transcribe the interviewer and stream answers.",
  "Optional: remember what you say between questions (needs cloud STT for mic).",
  "Attach a screenshot before a coding or MCQ question so the model sees the screen.",
];

function HomePlaceholders() {
  return (
    <div className="flex flex-col gap-6" aria-busy="true" data-slot="home-loading">
      <Skeleton className="h-6 w-24 self-end rounded-full" />
      <Skeleton className="h-40 w-full rounded-card" />
      <div className="grid grid-cols-2 gap-4 lg:grid-cols-4">
        {[0, 1, 2, 3].map((i) => (
          <Skeleton key={i} className="h-24 rounded-2xl" />
        ))}
      </div>
      <Skeleton className="h-64 w-full rounded-card" />
    </div>
  );
}

function ShortcutCard({ title, description, icon, onOpen }: { title: string; description: string; icon: React.ReactNode; onOpen: () => void }) {
  return (
    <button
      type="button"
      onClick={onOpen}
      className="qv-list-card flex min-w-0 flex-col items-start gap-2 p-4 text-left focus-visible:outline-none focus-visible:ring-[3px] focus-visible:ring-[#0358f780]"
    >
      <span className="text-qv-blue [&_svg]:size-5">{icon}</span>
      <span className="font-semibold">{title}</span>
      <span className="w-full truncate text-sm text-muted-foreground" title={description}>
        {description}
      </span>
    </button>
  );
}

/** The home's answer to "is everything ready for my interview?". */
export function InterviewHome() {
  const navigate = useNavigate();
  const platform = getPlatform();
  const { selectedSttProvider } = useApp();
  const home = useHomeStatus(platform);

  if (home.loading) return <HomePlaceholders />;

  const engine = (selectedSttProvider?.provider ?? "").trim();
  const showPermissions = platform === "macos" || platform === "windows";
  const docs = home.wikiDocuments.length;
  const checklist = buildSetupChecklist({
    sttEngineId: engine,
    activeProfile: home.activeProfile,
    platform,
    permissionsReady: interviewPermissionsReady(platform, home.permissions),
    wikiDocumentCount: docs,
  });
  const readyCount = checklist.filter((item) => item.ready).length;

  const onItem = (item: SetupItem) => {
    if (item.opens) navigate(item.opens);
    else document.getElementById(PERMISSIONS_CARD_ID)?.scrollIntoView({ behavior: "smooth", block: "start" });
  };

  return (
    <div className="flex flex-col gap-6" data-slot="interview-home">
      <QuotaChip className="self-end" />
      <StealthStatusCard />

      {showPermissions && (
        <Card id={PERMISSIONS_CARD_ID}>
          <div className="flex flex-col gap-1">
            <h2 className="font-semibold">Before you go live</h2>
            <p className="text-sm text-muted-foreground">
              Complete this checklist first, then open the interview overlay. Microphone is optional unless you use Include
              my mic.
            </p>
          </div>
          <InterviewPermissionChecklist />
        </Card>
      )}

      <Card className="flex-row flex-wrap items-center justify-between">
        <div className="flex min-w-0 flex-col gap-1">
          <span className="text-xs font-medium uppercase tracking-wide text-qv-blue">{APP_NAME}</span>
          <h2 className="text-xl font-semibold">Ready for your next interview</h2>
          <p className="text-sm text-muted-foreground">{APP_TAGLINE}</p>
        </div>
        <Button variant="outline" disabled={home.loading} onClick={() => void home.refresh()}>
          Refresh status
        </Button>
      </Card>

      <DashboardUsageStats db={getDatabase} />

      <div className="grid grid-cols-2 gap-4 lg:grid-cols-4">
        <ShortcutCard
          title="Interview prep agent"
          description={home.activeProfile?.name || "No active profile"}
          icon={<Briefcase />}
          onOpen={() => navigate("/dashboard/interview-prep")}
        />
        <ShortcutCard
          title="Wiki & RAG"
          description={
            docs > 0 ? `${docs} docs · RAG ${home.interviewSettings?.ragEnabled ? "on" : "off"}` : "Import markdown for retrieval"
          }
          icon={<BookOpen />}
          onOpen={() => navigate("/wiki")}
        />
        <ShortcutCard
          title="Account"
          description={`STT: ${isSpeechEngineReady(engine) ? engine : "not configured"}`}
          icon={<CircleUser />}
          onOpen={() => navigate("/account")}
        />
        <ShortcutCard
          title="System prompt"
          description="Tune how answers are delivered in the overlay"
          icon={<WandSparkles />}
          onOpen={() => navigate("/system-prompts")}
        />
      </div>

      <Card data-slot="setup-checklist">
        <div className="flex flex-col gap-1">
          <h2 className="font-semibold">
            Setup checklist ({readyCount}/{checklist.length})
          </h2>
          <p className="text-sm text-muted-foreground">
            Complete these before you go live. Wiki is optional but improves answers.
          </p>
        </div>
        <ul className="flex flex-col gap-2">
          {checklist.map((item) => (
            <li key={item.id}>
              <button
                type="button"
                data-item={item.id}
                data-ready={item.ready}
                onClick={() => onItem(item)}
                className="flex w-full items-center gap-3 rounded-xl px-3 py-2 text-left hover:bg-accent"
              >
                {item.ready ? (
                  <CircleCheck className="size-4 shrink-0 text-qv-blue" aria-label="Ready" />
                ) : (
                  <TriangleAlert className="size-4 shrink-0 text-[#c98a00]" aria-label="Not ready" />
                )}
                <span className="font-medium">{item.label}</span>
                <span className={cn("ml-auto truncate text-sm text-muted-foreground")}>{item.hint}</span>
              </button>
            </li>
          ))}
        </ul>
      </Card>

      <Card>
        <h2 className="font-semibold">During the interview</h2>
        <ul className="flex list-disc flex-col gap-1 pl-5 text-sm text-muted-foreground">
          {TIPS.map((tip) => (
            <li key={tip}>{tip}</li>
          ))}
        </ul>
      </Card>
    </div>
  );
}
