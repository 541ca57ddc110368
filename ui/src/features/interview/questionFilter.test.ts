import { describe, expect, it } from "vitest";
import {
  FILLER_PHRASES,
  SHORT_ACK_WORDS,
  hasQuestionSignal,
  normalizeForFilter,
  shouldProcessInterviewTranscript,
  stripFillerPhrases,
} from "./questionFilter";

describe("shouldProcessInterviewTranscript", () => {
  const cases: Array<[string, boolean, string]> = [
    ["", false, "empty"],
    ["   \n\t ", false, "empty"],
    ["Okay, thank you so much.", false, "filler_only"],
    ["Great, thanks. Okay?", false, "acknowledgment"],
    ["Is that right?", false, "acknowledgment"],
    ["What's the plan?", true, "question_mark"],
    ["So, tell me about yourself.", true, "question_pattern"],
    ["I think this is it for today", true, "question_pattern"],
    ["We will now move to the next round", true, "substantive"],
    ["We move to coding", false, "too_short"],
    ["thank k you k", false, "acknowledgment"],
    ["uh-huh", false, "filler_only"],
    ["ok ok", false, "too_short"],
    ["Whatever happens next is fine", false, "too_short"],
    ["whatever we decide the team moves on", true, "substantive"],
    ["Mm hmm, got it, sounds good", false, "filler_only"],
    ["Walk me through your last project", true, "question_pattern"],
    ["And the notice period", true, "question_pattern"],
    ["Can you hear me now?", true, "question_mark"],
    ["a b c d e?", true, "question_mark"],
    ["Lovely then?", false, "acknowledgment"],
    ["Let me see your screen please", true, "question_pattern"],
    ["whats your expected salary", true, "question_pattern"],
    ["We can do it that way tomorrow", true, "substantive"],
    ["thank you you k", false, "too_short"],
  ];

  it.each(cases)("%j -> %s / %s", (text, shouldProcess, reason) => {
    expect(shouldProcessInterviewTranscript(text)).toEqual({ shouldProcess, reason });
  });

  it("counts an accented word as several words", () => {
    // "café" becomes "caf " -> more words, so a 5-word sentence becomes substantive.
    expect(shouldProcessInterviewTranscript("we met at the café")).toEqual({
      shouldProcess: false,
      reason: "too_short",
    });
    expect(shouldProcessInterviewTranscript("we met at the cafés ünd")).toEqual({
      shouldProcess: true,
      reason: "substantive",
    });
  });
});

describe("filter helpers", () => {
  it("keeps the word lists at their sizes", () => {
    expect(FILLER_PHRASES).toHaveLength(64);
    expect(SHORT_ACK_WORDS.size).toBe(23);
  });

  it.each([
    ["  Hello,   WORLD!  ", "hello world"],
    ["What's up? Don't-stop", "what's up? don't stop"],
    ["naïve résumé", "na ve r sum"],
    ["snake_case 42", "snake_case 42"],
  ])("normalizes %j", (input, expected) => {
    expect(normalizeForFilter(input)).toBe(expected);
  });

  it.each([
    ["okay thank you so much", ""],
    ["ok ok", "ok"],
    ["ok ok ok", "ok"],
    ["great thanks okay?", "okay?"],
    ["so tell me", "tell me"],
    ["i like it", "i it"],
    ["thank you very much indeed", "indeed"],
  ])("strips fillers from %j", (input, expected) => {
    expect(stripFillerPhrases(input)).toBe(expected);
  });

  it.each([
    ["what's the plan", true],
    ["whatever", false],
    ["what?", true],
    ["the plan is what", false],
    ["tell me more", true],
    ["please tell me more", false],
    ["this is it", true],
    ["this isit", false],
    ["could you show us", true],
    ["that you can show", true],
    ["showme", false],
  ])("question signal of %j is %s", (text, expected) => {
    expect(hasQuestionSignal(text)).toBe(expected);
  });
});
