import { Briefcase, Code, Megaphone, MessageCircle, Phone, Users, type LucideIcon } from "lucide-react";
import type { InterviewType } from "@/lib/prep/interviewTypes";

export const INTERVIEW_TYPE_ICONS: Readonly<Record<InterviewType, LucideIcon>> = {
  hr: Users,
  technical: Code,
  phone: Phone,
  general: MessageCircle,
  professional_meeting: Briefcase,
  marketing: Megaphone,
};
