import "@testing-library/jest-dom/vitest";
import { afterEach, beforeEach } from "vitest";
import { cleanup, configure } from "@testing-library/react";
import { markToursDone } from "@/test/tours";

// waitFor and findBy wait for a condition, never for a fixed time; the bound only
// ends a wait that will never succeed. Whole providers and the lazily loaded
// Markdown renderer took over 10 s on a machine loaded far past its cores, so
// the bound is generous.
configure({ asyncUtilTimeout: 30_000 });

beforeEach(() => {
  markToursDone();
});

afterEach(() => {
  cleanup();
  localStorage.clear();
});
