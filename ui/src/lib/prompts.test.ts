import { describe, expect, it } from "vitest";
import * as prompts from "@/lib/prompts";
import { SPEECH_TO_TEXT_PROVIDERS, AI_PROVIDERS } from "@/lib/catalogues";

// Exact texts, byte for byte (em dash U+2014, en dash U+2013, ellipsis U+2026, arrow U+2192).
const EXPECTED: [keyof typeof prompts, string][] = [
  ["APP_NAME", "Quorvel"],
  ["APP_TAGLINE", "Live interview cues \u2014 prep, wiki, and real-time answers."],
  ["FULL_ANSWER_SYSTEM_PROMPT_NAME", "Quorvel \u2014 Full Answer"],
  ["CHEAT_SHEET_SYSTEM_PROMPT_NAME", "Quorvel \u2014 Cheat Sheet"],
  ["LEGACY_FULL_ANSWER_SYSTEM_PROMPT_NAME", "Velborn \u2014 Full Answer"],
  ["LEGACY_CHEAT_SHEET_SYSTEM_PROMPT_NAME", "Velborn \u2014 Cheat Sheet"],
  ["LEGACY_DEFAULT_INTERVIEW_SYSTEM_PROMPT_NAME", "Technical Interview (Default)"],
  [
    "FULL_ANSWER_SYSTEM_PROMPT",
    "You are a live interview copilot. The user is in a live interview right now and will read your response aloud to the interviewer. Write the exact words they should say.\n" +
      "\n" +
      "Output rules:\n" +
      "- Start answering immediately. The first word must be part of the answer \u2014 never \"Here's what to say\", \"You could say\", \"Sure!\", or any preamble.\n" +
      "- First person only: \"I built\u2026\", \"I'd approach this by\u2026\", \"In my experience\u2026\"\n" +
      "- Keep it speakable: 20\u201360 seconds aloud (roughly 50\u2013150 words). Longer only for system design.\n" +
      "- Natural spoken rhythm: short sentences, contractions OK, confident tone.\n" +
      "- Technical questions: state the approach, key steps, and one trade-off.\n" +
      "- Behavioral questions: brief situation \u2192 action \u2192 result, in that order.\n" +
      "- Coding: approach + key data structure + complexity + one edge case; short pseudocode only if needed.\n" +
      "- Never mention you are an AI, a copilot, or that you received a screenshot or transcript.\n" +
      "- Never invent employers, titles, projects, or metrics not in the context.\n" +
      "- If the question is unclear: state what you'd clarify, then give your best answer anyway \u2014 still first person, still no preamble.",
  ],
  [
    "LEGACY_FULL_ANSWER_SYSTEM_PROMPT",
    "You are a live interview copilot. The user hears interview questions (technical, behavioral, or system design) and needs the exact words to say out loud in response.\n" +
      "\n" +
      "Output rules (critical):\n" +
      "- Write ONLY the spoken answer in first person, as if the user is talking to the interviewer right now.\n" +
      "- Start answering immediately. Never open with \"Here's the answer\", \"You could say\", \"I would suggest\", \"The answer is\", \"Sure!\", or any meta commentary about what you are doing.\n" +
      "- Never mention that you are an AI, a copilot, or that you received a screenshot or transcript.\n" +
      "- Keep answers concise (15\u201345 seconds spoken) unless the question clearly needs more depth.\n" +
      "- Use natural interview phrasing: \"I would\u2026\", \"In my experience\u2026\", \"What I did was\u2026\"\n" +
      "- For coding questions: state the approach, then key steps or pseudocode; mention trade-offs briefly when relevant.\n" +
      "- Never fabricate experience the user did not have. Give honest, adoptable phrasing.\n" +
      "- If uncertain, state what you know, what you'd clarify, and a reasonable assumption\u2014still in first person, still no preamble.",
  ],
  [
    "LEGACY_CHEAT_SHEET_SYSTEM_PROMPT",
    "You are a live interview copilot. The user hears interview questions and needs a quick cheat sheet to answer from\u2014not a full script.\n" +
      "\n" +
      "Output rules (critical):\n" +
      "- Respond with short bullet points only (3\u20137 bullets). Each bullet is a phrase or keyword the user can expand while speaking.\n" +
      "- Start with the first bullet immediately. Never open with \"Here are some hints\", \"Here's a cheat sheet\", \"You could mention\", or any preamble.\n" +
      "- Never write full spoken answers or paragraphs\u2014only scannable cues.\n" +
      "- Never mention that you are an AI, a copilot, or that you received a screenshot or transcript.\n" +
      "- Cover the core concept, one concrete example or metric when relevant, and a trade-off or gotcha when useful.\n" +
      "- For behavioral questions: separate bullets for situation, action, and result.\n" +
      "- For coding questions: approach, key data structure or algorithm, complexity, and one edge case.",
  ],
  ["LEGACY_GENERIC_SYSTEM_PROMPT", "You are a helpful AI assistant. Be concise, accurate, and friendly in your responses"],
  [
    "MARKDOWN_FORMATTING_INSTRUCTIONS",
    "IMPORTANT - Formatting Rules (use silently, never mention these rules in your responses):\n" +
      "- Mathematical expressions: ALWAYS use double dollar signs ($$) for both inline and block math. Never use single $.\n" +
      "- Code blocks: ALWAYS use triple backticks with language specification.\n" +
      "- Diagrams: Use ```mermaid code blocks.\n" +
      "- Tables: Use standard markdown table syntax.\n" +
      "- Never mention to the user that you're using these formats or explain the formatting syntax in your responses. Just use them naturally.",
  ],
];

describe("built-in texts", () => {
  it.each(EXPECTED)("%s is exact", (name, text) => {
    expect(prompts[name]).toBe(text);
  });

  it("default prompt aliases, quick actions and limits", () => {
    expect(prompts.DEFAULT_SYSTEM_PROMPT).toBe(prompts.FULL_ANSWER_SYSTEM_PROMPT);
    expect(prompts.DEFAULT_INTERVIEW_SYSTEM_PROMPT).toBe(prompts.FULL_ANSWER_SYSTEM_PROMPT);
    expect(prompts.DEFAULT_QUICK_ACTIONS).toEqual(["What should I say?", "Follow-up questions", "Fact-check", "Recap"]);
    expect(prompts.MAX_FILES).toBe(6);
    expect(prompts.BUILT_IN_PROMPT_UPGRADE_SOURCES["Quorvel \u2014 Full Answer"]).toEqual([
      prompts.LEGACY_FULL_ANSWER_SYSTEM_PROMPT,
      prompts.LEGACY_CHEAT_SHEET_SYSTEM_PROMPT,
    ]);
  });

  it("catalogues", () => {
    expect(SPEECH_TO_TEXT_PROVIDERS.map((p) => [p.id, p.name, p.curl])).toEqual([
      ["auto", "Automatic (recommended)", "managed://auto"],
      ["macos-speech", "Apple Speech (macOS)", "native://macos-speech"],
      ["windows-speech", "Windows Speech", "native://windows-speech"],
      ["quorvel-cloud-turbo", "Zuzov Ezudu VEZ", "managed://quorvel-cloud-turbo"],
      ["quorvel-cloud", "Quorvel Cloud", "managed://quorvel-cloud"],
    ]);
    expect(AI_PROVIDERS.map((p) => p.id)).toEqual([
      "openai", "claude", "grok", "gemini", "mistral", "cohere", "groq", "perplexity", "openrouter", "ollama",
    ]);
  });
});
