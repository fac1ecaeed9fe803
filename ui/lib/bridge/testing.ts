// A stand-in for the injected bridge, for unit tests of code that uses ../bridge.
import { vi } from "vitest";

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  /** Every invocation, in order. */
  calls: { name: string; args: Record<string, unknown> }[];
  /** Answers for a command name; a thrown value becomes the rejection, as the shell does. */
  handle(name: string, handler: Handler): void;
  /** The handler answering a command now, to wrap it. */
  handler(name: string): Handler | undefined;
  /** Delivers an event to every callback registered for it. */
  emit(event: string, payload: unknown): void;
  /** Ids of the callbacks still registered. */
  callbackIds(): number[];
  uninstall(): void;
}

export function installFakeShell(): FakeShell {
  const handlers = new Map<string, Handler>();
  const callbacks = new Map<number, (message: unknown) => void>();
  const listeners = new Map<number, { event: string; handler: number }>();
  const calls: FakeShell["calls"] = [];
  let nextId = 1;

  handlers.set("plugin:event|listen", (args) => {
    const id = nextId++;
    listeners.set(id, { event: String(args.event), handler: Number(args.handler) });
    return id;
  });
  handlers.set("plugin:event|unlisten", (args) => {
    listeners.delete(Number(args.eventId));
    return null;
  });

  const shell = {
    invoke: vi.fn(async (name: string, args: Record<string, unknown>) => {
      calls.push({ name, args });
      const handler = handlers.get(name);
      if (!handler) throw `Command ${name} not handled by the fake shell`;
      return handler(args);
    }),
    transformCallback: (fn: (message: unknown) => void) => {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback: (id: number) => {
      callbacks.delete(id);
    },
  };
  window.__shell = Object.freeze(shell);

  return {
    calls,
    handle: (name, handler) => handlers.set(name, handler),
    handler: (name) => handlers.get(name),
    emit: (event, payload) => {
      for (const [id, listener] of listeners) {
        if (listener.event === event) callbacks.get(listener.handler)?.({ event, id, payload });
      }
    },
    callbackIds: () => [...callbacks.keys()],
    uninstall: () => {
      delete window.__shell;
    },
  };
}
