// Subscribes to native events for as long as a component is mounted.
import { useEffect } from "react";
import { listen, type Unlisten } from "./bridge";

export type NativeHandlers = Readonly<Record<string, (payload: unknown) => void>>;

// Registers the handlers one after another. A registration that answers after
// the unmount is undone at once, and a handler never runs after the unmount, so
// under a double mount each event still reaches exactly one live handler.
export function subscribeNativeEvents(handlers: NativeHandlers): () => void {
  let disposed = false;
  const unlisteners: Unlisten[] = [];
  const release = (unlisten: Unlisten) => void unlisten().catch(() => {});

  void (async () => {
    for (const [event, handler] of Object.entries(handlers)) {
      let unlisten: Unlisten;
      try {
        unlisten = await listen(event, (payload) => {
          if (!disposed) handler(payload);
        });
      } catch (error) {
        console.warn(`[events] could not listen to ${event}:`, error);
        continue;
      }
      if (disposed) {
        release(unlisten);
        return;
      }
      unlisteners.push(unlisten);
    }
  })();

  return () => {
    disposed = true;
    unlisteners.splice(0).forEach(release);
  };
}

/** `handlers` must keep its identity (define it outside the component or memoise it). */
export function useNativeEvents(handlers: NativeHandlers): void {
  useEffect(() => subscribeNativeEvents(handlers), [handlers]);
}
