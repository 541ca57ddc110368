import { describe, expect, it } from "vitest";
import { isLocalEmbeddingModel, vectorFitsEngine } from "@/lib/embeddings/engines";
import { chunkText } from "@/lib/wiki/chunking";
import { fuseHybridRankings, rrfContribution } from "@/lib/wiki/fusion";
import { hashContent } from "@/lib/wiki/hash";
import {
  buildAliasMap,
  formatWikiIndexRoutingPrompt,
  isWikiIndexSource,
  parseWikiIndex,
} from "@/lib/wiki/indexDocument";
import { rankKeywordRows, scoreKeywordRow, tokenizeQuery } from "@/lib/wiki/keywords";
import { formatWikiSnippets } from "@/lib/wiki/snippets";

const letters = (n: number) => Array.from({ length: n }, (_, i) => String.fromCharCode(97 + (i % 26))).join("");

describe("chunking", () => {
  it.each([
    [0, []],
    [1, [[0, 1]]],
    [2000, [[0, 2000]]],
    [2001, [[0, 2000], [1800, 2001]]],
    [3800, [[0, 2000], [1800, 3800]]],
    [3801, [[0, 2000], [1800, 3800], [3600, 3801]]],
  ])("a text of %i characters gives the chunks %j", (length, ranges) => {
    const text = letters(length);
    expect(chunkText(text)).toEqual((ranges as number[][]).map(([a, b]) => text.slice(a, b)));
  });

  it("trims, turns CR LF into LF and leaves a lone CR", () => {
    expect(chunkText("  \r\n a\r\nb\rc \n ")).toEqual(["a\nb\rc"]);
    expect(chunkText(" \n\t ")).toEqual([]);
  });

  it("counts UTF-16 code units, so a boundary may split a surrogate pair", () => {
    const text = "x".repeat(1999) + "😀" + "y".repeat(10);
    const [first] = chunkText(text);
    expect(first).toHaveLength(2000);
    expect(first!.endsWith("\ud83d")).toBe(true);
  });
});

describe("content hash", () => {
  it.each([
    ["", "h1505"],
    ["abc", "hb873285"],
    ["a", "h2b5c4"],
  ])("hashContent(%j) is %s", (text, hash) => {
    expect(hashContent(text)).toBe(hash);
  });

  it("wraps at 32 bits and stays unsigned for long texts", () => {
    expect(hashContent("x".repeat(10_000))).toMatch(/^h[0-9a-f]{1,8}$/);
    expect(hashContent("é€😀")).not.toBe(hashContent("e€😀"));
  });
});

describe("keyword scoring", () => {
  it.each([
    ["tell me about the AWS migration", ["aws", "migration"]],
    ["What did you do? Tell me, my friend!", ["friend"]],
    ["K8s, multi-region & C++ work — again again", ["k8s", "multi-region", "work", "again", "again"]],
    ["to be or not", ["not"]],
  ])("tokenizeQuery(%j)", (query, tokens) => {
    expect(tokenizeQuery(query)).toEqual(tokens);
  });

  const row = (source_name: string, document_title: string, text = "") => ({ source_name, document_title, text });

  it("adds 4 for the path, 3 for the title, 1 for the search text and 6 per alias path at the end of the path", () => {
    const r = row("projects/AWS-Migration.md", "AWS migration", "we moved to aws");
    expect(scoreKeywordRow(r, ["aws"], new Set())).toBe(8);
    expect(scoreKeywordRow(r, ["moved"], new Set())).toBe(1);
    expect(scoreKeywordRow(r, ["aws"], new Set(["projects/aws-migration.md", "aws-migration.md", "other.md"]))).toBe(20);
    expect(scoreKeywordRow(r, [], new Set(["aws-migration.md"]))).toBe(0);
    // Without a source name the title serves as the path; backslashes count as "/".
    expect(scoreKeywordRow(row("", "Kafka notes"), ["kafka"], new Set())).toBe(8);
    expect(scoreKeywordRow(row("a\\kafka.md", "x"), ["kafka"], new Set(["a/kafka.md"]))).toBe(11);
  });

  it("reads only the first 1,200 characters of a chunk's text", () => {
    const late = row("n.md", "n", "x".repeat(1200) + " kafka");
    const early = row("n.md", "n", "x".repeat(1100) + " kafka");
    expect(scoreKeywordRow(late, ["kafka"], new Set())).toBe(0);
    expect(scoreKeywordRow(early, ["kafka"], new Set())).toBe(1);
  });

  it("ranks rows above 0 by score, ties in row order, at most 20", () => {
    const rows = [row("a.md", "a", "kafka"), row("b.md", "b"), row("kafka.md", "k"), row("c.md", "c", "kafka")];
    expect(rankKeywordRows(rows, ["kafka"], new Set())).toEqual([2, 0, 3]);
    const many = Array.from({ length: 30 }, (_, i) => row(`${i}.md`, "t", "kafka"));
    expect(rankKeywordRows(many, ["kafka"], new Set())).toEqual(Array.from({ length: 20 }, (_, i) => i));
  });
});

describe("fusion", () => {
  const rows = [
    { id: 10, document_id: 1, document_title: "A", text: "a0" },
    { id: 11, document_id: 1, document_title: "A", text: "a1" },
    { id: 12, document_id: 1, document_title: "A", text: "a2" },
    { id: 20, document_id: 2, document_title: "B", text: "b0" },
    { id: 30, document_id: 3, document_title: "C", text: "c0" },
  ];

  it("adds 1/(61 + rank) from each ranking and keeps at most two hits per document", () => {
    const hits = fuseHybridRankings(rows, [0, 1, 2, 3], [3, 4], 8);
    expect(hits.map((h) => h.chunkId)).toEqual([20, 10, 11, 30]);
    expect(hits[0]!.score).toBeCloseTo(1 / 64 + 1 / 61, 15);
    expect(hits[1]!.score).toBe(rrfContribution(0));
    expect(hits[3]).toEqual({ chunkId: 30, documentId: 3, documentTitle: "C", text: "c0", score: 1 / 62 });
  });

  it("breaks ties by first meeting: vector order, then keyword-only rows", () => {
    const hits = fuseHybridRankings(rows, [1], [4], 8);
    expect(hits.map((h) => h.chunkId)).toEqual([11, 30]);
  });

  it("stops at the wanted number, and works from one ranking alone", () => {
    expect(fuseHybridRankings(rows, [3, 4, 0], [], 2).map((h) => h.chunkId)).toEqual([20, 30]);
    expect(fuseHybridRankings(rows, [], [], 8)).toEqual([]);
  });
});

describe("index document and routing map", () => {
  const index = [
    "# Wiki index",
    "| Page | Kind | Aliases |",
    "|---|---|---|",
    "| [Acme](./jobs/Acme.MD) | job | acme corp, ac, x, Rocket |",
    "| [Again](jobs/Acme.MD) | dup | ignored |",
    "| [Kafka]( projects\\kafka.md ) extra | project | streams |",
    "| not a link | x | y |",
    "| [Empty]() | x | y |",
    "| [Bare](bare) | x |",
  ].join("\n");

  it("parses rows with a link in the first cell, keeping the first row of each path", () => {
    expect(parseWikiIndex(index)).toEqual([
      { title: "Acme", path: "jobs/Acme.MD", aliases: ["acme", "acme", "acme corp", "ac", "rocket"] },
      { title: "Kafka", path: "projects/kafka.md", aliases: ["kafka", "kafka", "streams"] },
    ]);
  });

  it("maps aliases to paths", () => {
    const map = buildAliasMap(parseWikiIndex(index));
    expect([...map.get("acme")!]).toEqual(["jobs/Acme.MD"]);
    expect([...map.get("streams")!]).toEqual(["projects/kafka.md"]);
    expect(map.has("x")).toBe(false);
  });

  it.each([
    ["_index.md", true],
    ["INDEX.md", true],
    ["notes\\_index.md", true],
    ["wiki/index.md", true],
    ["my_index.md", false],
    ["index.markdown", false],
  ])("isWikiIndexSource(%j) is %s", (name, expected) => {
    expect(isWikiIndexSource(name)).toBe(expected);
  });

  it("lists 40 alias lines with at most 6 aliases each", () => {
    const rows = Array.from({ length: 50 }, (_, i) => `| [P${i}](p/${i}.md) | x | a${i}, b${i}, c${i}, d${i}, e${i}, f${i}, g${i} |`);
    const content = `${rows.join("\n")}\n\n`;
    const prompt = formatWikiIndexRoutingPrompt(content, parseWikiIndex(content));
    const lines = prompt.split("\n");
    expect(lines[0]).toBe("Personal wiki routing map (read first; drill into linked paths mentally when answering):");
    expect(lines[1]).toBe(rows[0]);
    const aliasLines = lines.filter((l) => l.startsWith("- P"));
    expect(aliasLines).toHaveLength(40);
    expect(aliasLines[0]).toBe("- P0 → p/0.md (also: p0, 0, a0, b0, c0, d0)");
    expect(lines.at(-1)).toBe("Use retrieved wiki excerpts below for factual detail. Never invent projects or metrics not in the wiki.");
    expect(lines.at(-2)).toBe("");
  });
});

describe("excerpt block", () => {
  it("numbers the hits and prints the score with two decimals", () => {
    const text = formatWikiSnippets([
      { chunkId: 1, documentId: 1, documentTitle: "Acme", text: "We shipped.", score: 2 / 61 },
      { chunkId: 2, documentId: 2, documentTitle: "Kafka", text: "Streams.", score: 1 / 80 },
    ]);
    expect(text).toBe(
      "Relevant prep document excerpts (use silently as factual grounding):\n\n" +
        "[Prep 1] Acme (score 0.03)\nWe shipped.\n\n[Prep 2] Kafka (score 0.01)\nStreams.",
    );
  });
});

describe("embedding engines", () => {
  it.each([
    ["sentence-transformers/all-MiniLM-L6-v2", true],
    ["  Sentence-Transformers/ALL-MiniLM-L6-v2 ", true],
    ["all-minilm-l6-v2", true],
    [" ALL-MINILM-L6-V2", true],
    ["local:anything", true],
    ["LOCAL:x", true],
    ["text-embedding-3-small", false],
    ["minilm", false],
    ["", false],
  ])("isLocalEmbeddingModel(%j) is %s", (name, expected) => {
    expect(isLocalEmbeddingModel(name)).toBe(expected);
  });

  it("tells whether a stored vector length fits the engine", () => {
    expect(vectorFitsEngine(384, "all-minilm-l6-v2")).toBe(true);
    expect(vectorFitsEngine(1536, "all-minilm-l6-v2")).toBe(false);
    expect(vectorFitsEngine(1536, "text-embedding-3-small")).toBe(true);
    expect(vectorFitsEngine(384, "text-embedding-3-small")).toBe(false);
  });
});

describe("vectors sent for ranking", () => {
  it("keep every float32 bit in at most nine significant digits", async () => {
    const { toSinglePrecision } = await import("@/lib/wiki/candidates");
    const widened = [Math.fround(0.1234567891234), Math.fround(-3.3e-7), 0, Math.fround(1 / 3), 1];
    const sent = toSinglePrecision(widened);
    sent.forEach((x, i) => expect(Math.fround(x)).toBe(widened[i]));
    expect(JSON.stringify(sent)).toBe("[0.123456791,-3.30000006e-7,0,0.333333343,1]");
    expect(JSON.stringify(widened).length).toBeGreaterThan(JSON.stringify(sent).length + 20);
  });
});
