// The one place that touches the bridge the native shell injects. Everything
// else in the page goes through these functions.

interface ShellBridge {
  invoke(name: string, args: object): Promise<unknown>;
  transformCallback(fn: (message: unknown) => void): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __shell?: ShellBridge;
  }
}

export type Unlisten = () => Promise<void>;

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

function bridge(): ShellBridge {
  const shell = window.__shell;
  if (!shell) throw new Error("The native bridge is not available.");
  return shell;
}

// The shell rejects with the error sentence as a plain string; callers get an
// Error whose message is that sentence.
function asError(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  if (typeof reason === "string") return new Error(reason);
  return new Error(JSON.stringify(reason) ?? String(reason));
}

export async function invoke<T = unknown>(name: string, args: object = {}): Promise<T> {
  try {
    return (await bridge().invoke(name, args)) as T;
  } catch (reason) {
    throw asError(reason);
  }
}

export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const shell = bridge();
  const handlerId = shell.transformCallback((message) => {
    handler((message as { payload: T }).payload);
  });
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", { event, target: { kind: "Any" }, handler: handlerId });
  } catch (error) {
    shell.unregisterCallback(handlerId);
    throw error;
  }
  let listening = true;
  return async () => {
    if (!listening) return;
    listening = false;
    shell.unregisterCallback(handlerId);
    await invoke("plugin:event|unlisten", { event, eventId });
  };
}

export async function openUrl(url: string): Promise<void> {
  await invoke("plugin:shell|open", { path: url });
}

export async function saveDialog(options: SaveDialogOptions): Promise<string | null> {
  return (await invoke<string | null>("plugin:dialog|save", { options })) ?? null;
}

export async function confirm(message: string): Promise<boolean> {
  return (await invoke<boolean>("plugin:dialog|confirm", { message })) === true;
}

// The shell's write-only clipboard: it works after awaited steps, when the page's
// own clipboard API has lost the click's user gesture.
export async function writeClipboard(text: string): Promise<void> {
  await invoke("plugin:clipboard|write_text", { text });
}
