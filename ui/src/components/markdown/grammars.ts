/**
 * The grammar of a code block's language, from the bundled grammars (each a
 * chunk of its own, loaded on first use; never from the internet).
 */
import type { LanguageRegistration } from "shiki/core";

const loading = new Map<string, Promise<LanguageRegistration[] | null>>();

/** The grammars `lang` needs (its own last), or null for a language without one. */
export function grammarsFor(lang: string): Promise<LanguageRegistration[] | null> {
  let found = loading.get(lang);
  if (!found) {
    found = import("shiki/langs").then(async ({ bundledLanguages }) => {
      if (!Object.hasOwn(bundledLanguages, lang)) return null;
      const loader = bundledLanguages[lang as keyof typeof bundledLanguages];
      return [...(await loader()).default];
    });
    // A chunk that failed to load is tried again next time.
    found.catch(() => loading.delete(lang));
    loading.set(lang, found);
  }
  return found;
}
