import { describe, expect, it } from "vitest";
import { FALLBACK_ACTOR_COLOR, safeColor } from "./color";

describe("colours in a style", () => {
  it.each([
    ["#E8A87C", "#E8A87C"],
    ["#e8a87c", "#e8a87c"],
    ["red", FALLBACK_ACTOR_COLOR],
    ["#fff", FALLBACK_ACTOR_COLOR],
    ["#123456; background: url(x)", FALLBACK_ACTOR_COLOR],
    [" #123456", FALLBACK_ACTOR_COLOR],
    [7, FALLBACK_ACTOR_COLOR],
    [undefined, FALLBACK_ACTOR_COLOR],
  ])("%j", (input, output) => {
    expect(safeColor(input)).toBe(output);
  });

  it("takes the caller's fallback", () => {
    expect(safeColor("nope", "#000000")).toBe("#000000");
  });
});
