import "@testing-library/jest-dom/vitest";
import { afterEach, beforeEach } from "vitest";
import { cleanup, configure } from "@testing-library/react";
import { markToursDone } from "@/test/tours";

// waitFor and findBy wait for a condition, never for a fixed time; the bound only
// ends a wait that will never succeed. Whole providers and lazily loaded renderers
// take seconds on a busy 2-core machine, so the bound is generous.
configure({ asyncUtilTimeout: 10_000 });

beforeEach(() => {
  markToursDone();
});

afterEach(() => {
  cleanup();
  localStorage.clear();
});
