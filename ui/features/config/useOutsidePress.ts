import { type RefObject, useEffect, useRef } from "react";

/** Runs onOutside on every mouse press outside the element, for as long as the caller is mounted. */
export function useOutsidePress(ref: RefObject<HTMLElement | null>, onOutside: () => void) {
  const handler = useRef(onOutside);
  useEffect(() => {
    handler.current = onOutside;
  });
  useEffect(() => {
    const onMouseDown = (e: MouseEvent) => {
      if (ref.current && e.target instanceof Node && !ref.current.contains(e.target)) handler.current();
    };
    document.addEventListener("mousedown", onMouseDown);
    return () => document.removeEventListener("mousedown", onMouseDown);
  }, [ref]);
}
