// Decides, from the text alone, whether an interviewer utterance deserves an answer.
// Pure and stateless; English word lists only.

export type FilterReason =
  | "empty"
  | "filler_only"
  | "acknowledgment"
  | "too_short"
  | "question_mark"
  | "question_pattern"
  | "substantive";

export interface FilterResult {
  shouldProcess: boolean;
  reason: FilterReason;
}

export const FILLER_PHRASES: readonly string[] = [
  "thank you so much", "thanks a lot", "thank you very much", "all right", "mm hmm", "uh huh",
  "uh-huh", "you know", "i see", "i got it", "got it", "that's fine", "that's it", "fair enough",
  "makes sense", "sounds good", "no problem", "of course", "go ahead", "go on", "thank you",
  "thanks", "awesome", "interesting", "perfect", "wonderful", "excellent", "continue",
  "understood", "noted", "alright", "absolutely", "definitely", "certainly", "literally",
  "basically", "actually", "okay", "right", "sure", "yeah", "yea", "yes", "yep", "yup", "cool",
  "nice", "great", "good", "fine", "well", "umm", "uhm", "hmm", "hm", "mhm", "uh", "um", "er",
  "ah", "oh", "like", "so", "ok",
];

export const SHORT_ACK_WORDS: ReadonlySet<string> = new Set([
  "okay", "ok", "k", "thanks", "thank", "you", "great", "awesome", "yes", "yeah", "sure", "right",
  "interesting", "understood", "noted", "cool", "nice", "perfect", "fine", "good", "well", "mhm",
  "hmm",
]);

const QUESTION_START_PHRASES = [
  "what", "how", "why", "when", "where", "who", "which", "whose", "whom", "can you", "could you",
  "would you", "will you", "do you", "does", "did you", "have you", "had you", "are you",
  "is there", "was there", "were there", "tell me", "walk me through", "talk me through",
  "describe", "explain", "share", "give me", "show me", "let me ask", "curious about",
  "i wanted to ask", "i'd like to know", "can i ask", "may i ask",
];

// The first entry is a pattern (optional apostrophe); all others are literal phrases.
const QUESTION_ANYWHERE_PHRASES = [
  "what is your", "how many", "how long", "how much", "how about", "what about", "how was",
  "how is", "how were", "was it", "is it", "do you also", "do you have", "do you think",
  "are you comfortable", "are you working", "are you available", "would you be", "can you tell",
  "could you tell", "could you bring", "could you show", "any questions for me",
  "any questions for you", "experience with", "notice period", "expected salary", "show me",
  "bring it",
];

const IMPERATIVE_ANYWHERE_PHRASES = [
  "show me", "bring it", "let me see your", "could you bring", "could you show",
  "that you can show",
];

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

function alternation(phrases: readonly string[]): string {
  return phrases.map(escapeRegExp).join("|");
}

const QUESTION_START = new RegExp(`^(?:${alternation(QUESTION_START_PHRASES)})\\b`);
const QUESTION_ANYWHERE = new RegExp(
  `\\b(?:what'?s your|${alternation(QUESTION_ANYWHERE_PHRASES)})\\b`,
);
const IMPERATIVE_ANYWHERE = new RegExp(`\\b(?:${alternation(IMPERATIVE_ANYWHERE_PHRASES)})\\b`);

// Longest first; Array.prototype.sort is stable, so equal lengths keep list order.
const FILLER_PATTERNS: readonly RegExp[] = [...FILLER_PHRASES]
  .sort((a, b) => b.length - a.length)
  .map((phrase) => {
    const body = phrase.split(" ").map(escapeRegExp).join("\\s+");
    return new RegExp(`\\s${body}\\s`, "g");
  });

export function normalizeForFilter(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9_\s'?]/g, " ")
    .replace(/\s+/g, " ")
    .trim();
}

export function stripFillerPhrases(cleaned: string): string {
  let text = ` ${cleaned} `;
  for (const pattern of FILLER_PATTERNS) {
    text = text.replace(pattern, " ");
  }
  return text.replace(/\s+/g, " ").trim();
}

export function hasQuestionSignal(text: string): boolean {
  return QUESTION_START.test(text) || QUESTION_ANYWHERE.test(text) || IMPERATIVE_ANYWHERE.test(text);
}

export function shouldProcessInterviewTranscript(text: string): FilterResult {
  const trimmed = (text ?? "").trim();
  if (trimmed === "") return { shouldProcess: false, reason: "empty" };

  const stripped = stripFillerPhrases(normalizeForFilter(trimmed));
  if (stripped === "") return { shouldProcess: false, reason: "filler_only" };

  const words = stripped.split(" ");
  const signal = hasQuestionSignal(stripped);

  if (trimmed.includes("?")) {
    if (words.length <= 4 && !signal) return { shouldProcess: false, reason: "acknowledgment" };
    return { shouldProcess: true, reason: "question_mark" };
  }
  if (signal) return { shouldProcess: true, reason: "question_pattern" };
  if (words.length < 4) return { shouldProcess: false, reason: "too_short" };
  if (words.length <= 5 && words.every((word) => SHORT_ACK_WORDS.has(word))) {
    return { shouldProcess: false, reason: "acknowledgment" };
  }
  if (words.length < 6) return { shouldProcess: false, reason: "too_short" };
  return { shouldProcess: true, reason: "substantive" };
}

/** Text that runs every pattern of the filter: no question word, so each signal is tried. */
const WARM_UP_SAMPLE = "Okay, well, the weather was nice, thank you.";

/**
 * Runs the filter on a sample while the page is idle. The script engine
 * compiles a pattern to machine code the second time it runs it, which for
 * all of the filter's patterns together takes milliseconds: done here, the
 * first questions do not wait for it before their answers are asked for.
 */
export function warmQuestionFilterWhenIdle(): void {
  if (typeof requestIdleCallback !== "function") return;
  requestIdleCallback(() => {
    for (let run = 0; run < 3; run += 1) shouldProcessInterviewTranscript(WARM_UP_SAMPLE);
  });
}
