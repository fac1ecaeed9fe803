import { type RefObject, useEffect } from "react";

const MODAL = '[aria-modal="true"]';
const FOCUSABLE = "a[href], button, input, select, textarea, summary, [tabindex]";

// The controls that Tab visits inside one modal layer, in document order; those
// of a layer opened inside it (a help overlay) belong to that layer.
function tabbables(layer: Element): HTMLElement[] {
  return [...layer.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) =>
      el.tabIndex >= 0 &&
      !(el as HTMLButtonElement).disabled &&
      (el as HTMLInputElement).type !== "hidden" &&
      el.closest(MODAL) === layer &&
      !el.closest("[inert]") &&
      !el.closest("details:not([open]) > :not(summary)"),
  );
}

const follows = (el: Element, ref: Node) => (ref.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;

/**
 * Holds the keyboard in a modal layer while it is mounted: the focus moves to
 * `target` on opening, Tab and Shift+Tab go round the controls of the layer
 * that holds the focus (never to the window beneath), and on closing the focus
 * goes back to where it was, the control that opened the layer.
 */
export function useModalFocus(target: RefObject<HTMLElement | null>) {
  useEffect(() => {
    const element = target.current;
    if (!element) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    element.focus({ preventScroll: true });

    const onKeyDown = (e: KeyboardEvent) => {
      // WebKitGTK reports Shift+Tab as an "Unidentified" key on the Tab key.
      if ((e.key !== "Tab" && e.code !== "Tab") || e.defaultPrevented || element.closest("[inert]")) return;
      const active = document.activeElement ?? document.body;
      const layer = active.closest(MODAL) ?? element.closest(MODAL) ?? element;
      const items = tabbables(layer);
      e.preventDefault();
      const next = e.shiftKey
        ? ([...items].reverse().find((el) => follows(active, el)) ?? items.at(-1))
        : (items.find((el) => follows(el, active)) ?? items[0]);
      next?.focus();
    };
    document.addEventListener("keydown", onKeyDown, true);
    return () => {
      document.removeEventListener("keydown", onKeyDown, true);
      if (opener?.isConnected) opener.focus({ preventScroll: true });
    };
  }, [target]);
}
