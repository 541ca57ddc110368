import { beforeEach, expect, it } from "vitest";
import type { SqlFake } from "@/test/sql-fake";
import { createContextProfile, setActiveContextProfile } from "@/lib/database/context-profiles";
import { ingestWikiDocumentBySource } from "@/lib/wiki/ingest";
import { subscribeRagSources } from "@/lib/wiki/ragSources";
import { installWikiTestCore } from "@/test/wiki-core-fake";
import { buildInterviewSystemPromptParts } from "./aiResponse";
import { setAnswerSources, startAnswerReads } from "./answerSources";

let sql: SqlFake;

beforeEach(async () => {
  setAnswerSources(null);
  ({ sql } = await installWikiTestCore());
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

it("an answer reads the settings and the chunks' fingerprint once, with its other reads; a linked document's search reads its own", async () => {
  await ingestWikiDocumentBySource("acme", "acme.md", "I led the Kafka migration at Acme.");
  const garden = await ingestWikiDocumentBySource("garden", "garden.md", "Kafka is also a writer I read in the garden.");
  const reads = (pattern: RegExp) => sql.log.filter((s) => pattern.test(s.query)).map((s) => s.values);
  const SETTINGS = /FROM interview_settings/;
  const FINGERPRINT = /COUNT\(\*\) AS n/;

  sql.log.length = 0;
  const early = startAnswerReads();
  // All of them are on their way before anything has answered.
  expect(reads(SETTINGS)).toHaveLength(1);
  expect(reads(FINGERPRINT)).toEqual([[]]);
  const parts = await buildInterviewSystemPromptParts("", "Tell me about Kafka", "", false, early);
  expect(parts.dynamic).toContain("acme");
  expect(parts.dynamic).toContain("garden");
  expect(reads(SETTINGS)).toHaveLength(1);
  expect(reads(FINGERPRINT)).toEqual([[]]);

  const profile = await createContextProfile({ name: "Writer", contextStrategy: "rag", wikiDocumentId: garden.documentId });
  await setActiveContextProfile(profile.id);
  sql.log.length = 0;
  const linked = await buildInterviewSystemPromptParts("", "Tell me about Kafka", "", false);
  expect(linked.dynamic).toContain("garden");
  expect(linked.dynamic).not.toContain("acme");
  expect(reads(FINGERPRINT)).toEqual([[], [garden.documentId]]);
});
