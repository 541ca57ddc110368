import { useCallback, useEffect, useRef, useState } from "react";
import { checkAllRequiredPermissions, type PermissionStatuses } from "@/features/audio/permissions";
import { getActiveContextProfile, type ContextProfile } from "@/lib/database/context-profiles";
import { getInterviewSettings, type InterviewSettings } from "@/lib/database/interview-settings";
import { getAllWikiDocuments, type WikiDocument } from "@/lib/database/wiki-documents";
import type { Platform } from "@/lib/platform";

export interface HomeStatus {
  activeProfile: ContextProfile | null;
  wikiDocuments: WikiDocument[];
  interviewSettings: InterviewSettings | null;
  permissions: PermissionStatuses;
}

const NOTHING_YET: HomeStatus = {
  activeProfile: null,
  wikiDocuments: [],
  interviewSettings: null,
  permissions: { screen_capture: false, system_audio: false, microphone: false },
};

/** What the home shows, read when it opens and on refresh; a failed read keeps the earlier values. */
export function useHomeStatus(platform: Platform) {
  const [status, setStatus] = useState<HomeStatus>(NOTHING_YET);
  const [loading, setLoading] = useState(true);
  const live = useRef(true);

  const refresh = useCallback(async () => {
    setLoading(true);
    try {
      const [activeProfile, wikiDocuments, interviewSettings] = await Promise.all([
        getActiveContextProfile(),
        getAllWikiDocuments(),
        getInterviewSettings(),
      ]);
      const permissions = await checkAllRequiredPermissions(platform);
      if (live.current) setStatus({ activeProfile, wikiDocuments, interviewSettings, permissions });
    } catch (error) {
      console.error("Failed to load dashboard:", error);
    } finally {
      if (live.current) setLoading(false);
    }
  }, [platform]);

  useEffect(() => {
    live.current = true;
    void refresh();
    return () => {
      live.current = false;
    };
  }, [refresh]);

  return { ...status, loading, refresh };
}
