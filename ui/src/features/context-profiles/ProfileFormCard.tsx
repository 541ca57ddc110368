import { keepKeysInField } from "@/components/documents/ResumeUploadField";
import { Button } from "@/components/ui/button";
import { Card, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { Input, Textarea } from "@/components/ui/primitives";
import { ErrorLine } from "@/components/ui/error-line";

export interface ProfileForm {
  name: string;
  jobDescription: string;
  prepNotes: string;
  resume: string;
}

export const EMPTY_PROFILE_FORM: ProfileForm = { name: "", jobDescription: "", prepNotes: "", resume: "" };

export interface ProfileFormCardProps {
  form: ProfileForm;
  onChange: (form: ProfileForm) => void;
  editing: boolean;
  saving: boolean;
  error: string | null;
  onSave: () => void;
  onCancel: () => void;
}

/** A profile written or edited by hand. */
export function ProfileFormCard({ form, onChange, editing, saving, error, onSave, onCancel }: ProfileFormCardProps) {
  const field = (key: keyof ProfileForm, label: string) => (
    <label className="flex flex-col gap-1 text-sm">
      <span className="font-medium">{label}</span>
      <Textarea rows={4} value={form[key]} onKeyDown={keepKeysInField} onChange={(e) => onChange({ ...form, [key]: e.target.value })} />
    </label>
  );
  return (
    <Card data-slot="profile-form">
      <CardHeader>
        <CardTitle>{editing ? "Edit Profile" : "Manual profile"}</CardTitle>
        <CardDescription>
          Or paste sections manually. Use ## Job Description, ## Resume, and ## Prep Notes in markdown for auto-splitting.
        </CardDescription>
      </CardHeader>
      <Input
        aria-label="Profile name"
        placeholder="Profile name (e.g. Northwind — Platform Engineer)"
        value={form.name}
        onKeyDown={keepKeysInField}
        onChange={(e) => onChange({ ...form, name: e.target.value })}
      />
      {field("jobDescription", "Job description")}
      {field("prepNotes", "Prep notes")}
      {field("resume", "Resume")}
      <div className="flex gap-2">
        <Button disabled={saving || form.name.trim() === ""} onClick={onSave}>
          {editing ? "Save Changes" : "Create & Activate"}
        </Button>
        {editing && (
          <Button variant="outline" onClick={onCancel}>
            Cancel
          </Button>
        )}
      </div>
      <ErrorLine message={error} />
    </Card>
  );
}
