import { beforeEach, expect, it } from "vitest";
import { createContextProfile, setActiveContextProfile } from "@/lib/database/context-profiles";
import { ingestWikiDocumentBySource } from "@/lib/wiki/ingest";
import { subscribeRagSources } from "@/lib/wiki/ragSources";
import { installWikiTestCore } from "@/test/wiki-core-fake";
import { buildInterviewSystemPromptParts } from "./aiResponse";
import { setAnswerSources } from "./answerSources";

beforeEach(async () => {
  setAnswerSources(null);
  await installWikiTestCore();
});

it("an answer draws on the routing map, the active profile and the wiki excerpts, and announces them", async () => {
  await ingestWikiDocumentBySource("_index", "_index.md", "| [Acme](jobs/acme.md) | job | rocket |");
  await ingestWikiDocumentBySource("acme", "jobs/acme.md", "I led the Kafka migration at Acme.");
  const profile = await createContextProfile({ name: "Acme SRE", jobDescription: "Run rockets", contextStrategy: "rag" });
  await setActiveContextProfile(profile.id);
  const announced: string[][] = [];
  const stop = subscribeRagSources((hits) => announced.push(hits.map((h) => h.documentTitle)));

  const parts = await buildInterviewSystemPromptParts("Be brief.", "Tell me about the Kafka migration", "", false);
  stop();

  expect(parts.cacheable).toContain("Be brief.\n\nPersonal wiki routing map");
  expect(parts.cacheable).toContain("Active interview: Acme SRE");
  expect(parts.dynamic).toMatch(/^Relevant prep document excerpts \(use silently as factual grounding\):\n\n\[Prep 1\] acme \(score 0\.03\)\nI led the Kafka migration at Acme\./);
  expect(announced).toEqual([["acme", "_index"]]);
});
