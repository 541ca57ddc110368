/** The choices of the response settings: answer lengths and answer languages. */
import type { ResponseLength } from "@/lib/settings/preferences";

export const RESPONSE_LENGTHS: readonly { id: ResponseLength; title: string; description: string }[] = [
  { id: "short", title: "Short", description: "Best for quick answers, summaries, and when you need to save time" },
  { id: "medium", title: "Medium", description: "Balanced responses with adequate explanations for most tasks" },
  { id: "auto", title: "Auto", description: "AI determines the best length based on your question's complexity" },
];

export interface Language {
  id: string;
  name: string;
  flag: string;
  /** The instruction added to each answer request. */
  prompt: string;
}

function language(id: string, name: string, flag: string, prompt: string): Language {
  return { id, name, flag, prompt };
}

export const LANGUAGES: readonly Language[] = [
  language("english", "English", "🇺🇸", "Respond in English."),
  language("spanish", "Spanish", "🇪🇸", "Respond in Spanish (Español)."),
  language("french", "French", "🇫🇷", "Respond in French (Français)."),
  language("german", "German", "🇩🇪", "Respond in German (Deutsch)."),
  language("italian", "Italian", "🇮🇹", "Respond in Italian (Italiano)."),
  language("portuguese", "Portuguese", "🇵🇹", "Respond in Portuguese (Português)."),
  language("dutch", "Dutch", "🇳🇱", "Respond in Dutch (Nederlands)."),
  language("russian", "Russian", "🇷🇺", "Respond in Russian (Русский)."),
  language("chinese", "Chinese", "🇨🇳", "Respond in Simplified Chinese (简体中文)."),
  language("japanese", "Japanese", "🇯🇵", "Respond in Japanese (日本語)."),
  language("korean", "Korean", "🇰🇷", "Respond in Korean (한국어)."),
  language("arabic", "Arabic", "🇸🇦", "Respond in Arabic (العربية)."),
  language("turkish", "Turkish", "🇹🇷", "Respond in Turkish (Türkçe)."),
  language("polish", "Polish", "🇵🇱", "Respond in Polish (Polski)."),
  language("swedish", "Swedish", "🇸🇪", "Respond in Swedish (Svenska)."),
  language("norwegian", "Norwegian", "🇳🇴", "Respond in Norwegian (Norsk)."),
  language("danish", "Danish", "🇩🇰", "Respond in Danish (Dansk)."),
  language("finnish", "Finnish", "🇫🇮", "Respond in Finnish (Suomi)."),
  language("greek", "Greek", "🇬🇷", "Respond in Greek (Ελληνικά)."),
  language("czech", "Czech", "🇨🇿", "Respond in Czech (Čeština)."),
  language("hungarian", "Hungarian", "🇭🇺", "Respond in Hungarian (Magyar)."),
  language("romanian", "Romanian", "🇷🇴", "Respond in Romanian (Română)."),
  language("ukrainian", "Ukrainian", "🇺🇦", "Respond in Ukrainian (Українська)."),
  language("vietnamese", "Vietnamese", "🇻🇳", "Respond in Vietnamese (Tiếng Việt)."),
  language("thai", "Thai", "🇹🇭", "Respond in Thai (ไทย)."),
  language("indonesian", "Indonesian", "🇮🇩", "Respond in Indonesian (Bahasa Indonesia)."),
  language("malay", "Malay", "🇲🇾", "Respond in Malay (Bahasa Melayu)."),
  language("hebrew", "Hebrew", "🇮🇱", "Respond in Hebrew (עברית)."),
  language("filipino", "Filipino", "🇵🇭", "Respond in Filipino (Tagalog)."),
];
