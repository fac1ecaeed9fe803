import { useLayoutEffect, useRef } from "react";

// Scrolls the element to its bottom whenever `count` changes, wherever the user
// had scrolled to.
export function useScrollToBottom<T extends HTMLElement>(count: number) {
  const ref = useRef<T>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [count]);
  return ref;
}
