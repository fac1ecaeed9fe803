import { describe, expect, it } from "vitest";
import { indexIds, moveById } from "./sortable";

describe("reordering by drop", () => {
  const items = ["first", "second", "third"];
  const ids = indexIds("criterion", 3);

  it.each([
    ["criterion-2", "criterion-0", ["third", "first", "second"]],
    ["criterion-0", "criterion-2", ["second", "third", "first"]],
    ["criterion-1", "criterion-1", items],
    ["criterion-1", null, items],
  ])("%s onto %s", (active, over, expected) => {
    expect(moveById(items, ids, active, over)).toEqual(expected);
  });
});
