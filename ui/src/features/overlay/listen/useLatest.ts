import { useRef } from "react";

/** The latest value, readable from handlers that are created once. */
export function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}
