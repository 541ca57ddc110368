/** The latest content of a view that renders again and again while it grows, for its copy button. */
import { useCallback, useLayoutEffect, useRef } from "react";

/**
 * A function that returns `value` as last committed, the same function for
 * the component's lifetime: given to a `CopyButton`, a block that grows while
 * its answer streams does not render its button again on every update.
 */
export function useLatestValue<T>(value: T): () => T {
  const latest = useRef(value);
  useLayoutEffect(() => {
    latest.current = value;
  });
  return useCallback(() => latest.current, []);
}
