import { describe, expect, it } from "vitest";
import { tokenColourClasses } from "./tokenColours";

const rules = () =>
  [...document.querySelectorAll<HTMLStyleElement>("style[data-qv-token-colours]")].flatMap((style) =>
    [...style.sheet!.cssRules].map((rule) => rule.cssText),
  );

describe("token colour classes", () => {
  it.each([
    ["both colours", "#D73A49", "#F97583", "qv-tl-d73a49 qv-td-f97583"],
    ["short and with alpha", "#abc", "#abcdef80", "qv-tl-abc qv-td-abcdef80"],
    ["the light colour only", "#24292e", "", "qv-tl-24292e"],
    ["the dark colour only", "", "#e1e4e8", "qv-td-e1e4e8"],
    ["no colour", "", "", undefined],
    ["what is not a colour is dropped", "red;background:url(x)", "#fff} body{display:none", undefined],
  ])("%s", (_, light, dark, expected) => {
    expect(tokenColourClasses(light, dark)).toBe(expected);
    for (const rule of rules()) expect(rule).toMatch(/^(\.dark )?\.qv-shiki \.qv-t[ld]-[0-9a-f]{3,8} \{ ?color: [^;{}]+; ?\}$/);
  });

  it("adds one rule per colour and theme, the dark one under the dark page theme", () => {
    tokenColourClasses("#6f42c1", "#b392f0");
    tokenColourClasses("#6F42C1", "#b392f0");
    const mine = rules().filter((rule) => rule.includes("6f42c1") || rule.includes("b392f0"));
    expect(mine).toHaveLength(2);
    expect(mine.find((rule) => rule.includes("qv-tl-6f42c1"))).toMatch(/^\.qv-shiki \.qv-tl-6f42c1 \{ ?color: /);
    expect(mine.find((rule) => rule.includes("qv-td-b392f0"))).toMatch(/^\.dark \.qv-shiki \.qv-td-b392f0 \{ ?color: /);
  });

  it("writes its rules again once its stylesheet is gone from the page", () => {
    tokenColourClasses("#005cc5", "#79b8ff");
    document.head.innerHTML = "";
    expect(rules()).toEqual([]);
    expect(tokenColourClasses("#005cc5", "#79b8ff")).toBe("qv-tl-005cc5 qv-td-79b8ff");
    expect(rules()).toHaveLength(2);
  });
});
