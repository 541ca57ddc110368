import { Check, Plus, Trash2 } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Card } from "@/components/ui/card";
import { Empty } from "@/components/ui/empty";
import type { ContextProfile } from "@/lib/database/context-profiles";
import { formatStrategyLabel } from "./strategyLabel";

export interface ProfileListProps {
  profiles: readonly ContextProfile[];
  activeProfile: ContextProfile | null;
  isLoading: boolean;
  onActivate: (id: number) => void;
  onEdit: (profile: ContextProfile) => void;
  onDelete: (id: number) => void;
  onDeactivateAll: () => void;
}

/** The stored profiles with their actions, and whether one is ready for the next call. */
export function ProfileList({ profiles, activeProfile, isLoading, onActivate, onEdit, onDelete, onDeactivateAll }: ProfileListProps) {
  return (
    <div className="flex flex-col gap-3" data-slot="profile-list">
      <Card>
        <span className="font-semibold">Multiple interviews</span>
        <p className="text-sm text-muted-foreground">
          You do not need to delete old profiles. Only the <strong>active</strong> profile is used in the overlay. Before
          each interview, drop a new markdown or click <strong>Activate</strong> on an existing one.
        </p>
        {activeProfile && (
          <Button variant="outline" className="self-start" onClick={onDeactivateAll}>
            Deactivate all (no prep context)
          </Button>
        )}
      </Card>
      {isLoading ? (
        <p className="text-sm text-muted-foreground">Loading profiles...</p>
      ) : profiles.length === 0 ? (
        <Empty title="No interview prep loaded" description="Drop a markdown file to create your first prep pack for the next call." />
      ) : (
        profiles.map((profile) => (
          <Card key={profile.id} data-profile={profile.name}>
            <div className="flex items-center justify-between gap-2">
              <span className="font-medium">{profile.name}</span>
              {profile.is_active === 1 && (
                <span className="flex items-center gap-1 text-xs text-green-700">
                  <Check className="size-3.5" aria-hidden="true" /> Active
                </span>
              )}
            </div>
            <p className="text-xs text-muted-foreground">
              JD {profile.job_description.length.toLocaleString()} · Prep {profile.prep_notes.length.toLocaleString()} · Resume{" "}
              {profile.resume.length.toLocaleString()}
            </p>
            <p className="text-xs text-muted-foreground">
              {formatStrategyLabel(profile)}
              {profile.wiki_document_id !== null && ` · wiki doc #${profile.wiki_document_id}`}
            </p>
            <div className="flex gap-2">
              {profile.is_active !== 1 && (
                <Button size="sm" onClick={() => onActivate(profile.id)}>
                  Activate
                </Button>
              )}
              <Button size="sm" variant="outline" onClick={() => onEdit(profile)}>
                Edit
              </Button>
              <Button size="sm" variant="ghost" aria-label={`Delete ${profile.name}`} onClick={() => onDelete(profile.id)}>
                <Trash2 />
              </Button>
            </div>
          </Card>
        ))
      )}
      {activeProfile ? (
        <Card data-slot="ready-card">
          <span className="font-semibold">Ready for interview</span>
          <p className="text-sm">
            {activeProfile.name} is active — {formatStrategyLabel(activeProfile)}.
          </p>
        </Card>
      ) : (
        <Card className="flex-row items-center gap-2 text-sm text-muted-foreground" data-slot="ready-card">
          <Plus className="size-4" aria-hidden="true" /> Drop a prep markdown file or create a profile manually.
        </Card>
      )}
    </div>
  );
}
