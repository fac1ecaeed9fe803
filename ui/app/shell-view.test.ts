import { describe, expect, it } from "vitest";
import { makeSessionConfig, type Actor } from "../lib/session-config";
import { displayedActors, onDeckActorId } from "./shell-view";

const actor = (id: string, role: string, status = "active"): Actor => ({
  id,
  name: id,
  provider: "claude",
  model: "m",
  role,
  status,
  color: "#fff",
  isVotingMember: true,
  canRaisePointOfInformation: true,
});

describe("onDeckActorId", () => {
  const seats = [
    actor("mod", "moderator"),
    actor("obs", "observer"),
    actor("ada", "deliberator"),
    actor("bob", "critic"),
  ];
  it.each([
    ["the first active speaker after the moderator and observer", seats, "running", "ada"],
    ["nobody while not running", seats, "paused", null],
    ["nobody without a session", seats, undefined, null],
    ["the next one past a muted speaker", [seats[0], actor("ada", "deliberator", "muted"), seats[3]], "running", "bob"],
    ["nobody when all are muted", seats.map((a) => ({ ...a, status: "muted" })), "running", null],
    ["nobody without actors", [], "running", null],
  ])("%s", (_case, actors, status, expected) => {
    expect(onDeckActorId(actors, status)).toBe(expected);
  });
});

describe("displayedActors", () => {
  it("applies overrides by id in seat order, and is empty without a configuration", () => {
    const config = makeSessionConfig({ actors: [actor("a", "deliberator"), actor("b", "critic")] });
    const shown = displayedActors(config, new Map([["b", "muted"]]));
    expect(shown.map((a) => [a.id, a.status])).toEqual([
      ["a", "active"],
      ["b", "muted"],
    ]);
    expect(config.actors[1].status).toBe("active");
    expect(displayedActors(null, new Map([["b", "muted"]]))).toEqual([]);
  });
});
