// What the shell derives from its state for the views it hosts.
import type { Actor, SessionConfig } from "../lib/session-config";

/** The configuration's actors in seat order, each with its status override applied. */
export function displayedActors(config: SessionConfig | null, overrides: ReadonlyMap<string, string>): Actor[] {
  if (!config) return [];
  return config.actors.map((actor) => {
    const status = overrides.get(actor.id);
    return status === undefined ? actor : { ...actor, status };
  });
}

/** The first active speaker in seat order while a session runs; the service's own turn plays no part. */
export function onDeckActorId(actors: readonly Actor[], sessionStatus: string | undefined): string | null {
  if (sessionStatus !== "running") return null;
  const next = actors.find((a) => a.status === "active" && a.role !== "moderator" && a.role !== "observer");
  return next?.id ?? null;
}
