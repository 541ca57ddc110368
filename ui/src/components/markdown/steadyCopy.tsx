/** Copy buttons for views that render again and again while their content grows. */
import { memo, useCallback, useLayoutEffect, useRef } from "react";
import { CopyButton } from "@/components/ui/copy-button";

/**
 * A copy button that renders only when its own state changes. Given a
 * function that returns the latest content (see `useLatestValue`), a block
 * that grows while its answer streams does not render its button (and the
 * button's icon) again on every update.
 */
export const SteadyCopyButton = memo(CopyButton);

/** A function that returns `value` as last committed, the same function for the component's lifetime. */
export function useLatestValue<T>(value: T): () => T {
  const latest = useRef(value);
  useLayoutEffect(() => {
    latest.current = value;
  });
  return useCallback(() => latest.current, []);
}
