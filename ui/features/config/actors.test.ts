import { describe, expect, it } from "vitest";
import type { Actor } from "../../lib/session-config";
import { changeProvider, placeActor, promptLength, saveBlocked } from "./actors";

const actor = (id: string, role: string): Actor => ({
  id,
  name: id,
  provider: "claude",
  model: "",
  role,
  status: "active",
  color: "#E8A87C",
  isVotingMember: true,
  canRaisePointOfInformation: false,
});

describe("placing a saved draft", () => {
  const list = [actor("mod", "moderator"), actor("b", "critic"), actor("c", "deliberator")];

  it("keeps an edited actor in its seat and appends a new one with a time id", () => {
    expect(placeActor(list, { ...list[1], name: "B2" }, "b", 5).map((a) => a.name)).toEqual(["mod", "B2", "c"]);
    const added = placeActor(list, { name: "new" }, null, 5);
    expect(added.at(-1)).toMatchObject({ id: "actor-5", name: "new", role: "deliberator" });
  });

  it("leaves exactly one moderator, the saved actor", () => {
    const saved = placeActor(list, { ...list[2], role: "moderator" }, "c", 5);
    expect(saved.filter((a) => a.role === "moderator").map((a) => a.id)).toEqual(["c"]);
    expect(saved[0].role).toBe("deliberator");
  });
});

describe("the prompt-length line and the save block", () => {
  it.each([
    ["", "No prompt", "#888", false],
    ["  ", "No prompt", "#888", false],
    ["x".repeat(199), "199 chars — too short (min 200)", "#ef4444", true],
    [` ${"x".repeat(200)} `, "200 chars — acceptable", "#f59e0b", false],
    ["x".repeat(500), "500 chars — good", "#22c55e", false],
  ])("%#", (prompt, text, color, tooShort) => {
    expect(promptLength(prompt)).toMatchObject({ text, color, tooShort });
  });

  it.each([
    ["critic", "claude", true],
    ["moderator", "claude", false],
    ["critic", "human", false],
  ])("a 199-character prompt for a %s of %s blocks: %s", (role, provider, blocked) => {
    expect(saveBlocked({ role, provider, systemPrompt: "x".repeat(199) })).toBe(blocked);
  });
});

describe("a provider change", () => {
  it("selects the first model and keeps a typed key; a human loses model and key", () => {
    expect(changeProvider({ provider: "claude", apiKey: "k", name: "n" }, "openai")).toEqual({
      provider: "openai",
      apiKey: "k",
      name: "n",
      model: "gpt-4o",
    });
    expect(changeProvider({ provider: "claude", apiKey: "k", model: "x" }, "human")).toEqual({
      provider: "human",
      model: "",
    });
    expect(changeProvider({}, "custom").model).toBe("");
  });
});
