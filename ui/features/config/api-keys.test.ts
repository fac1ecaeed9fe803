import { describe, expect, it } from "vitest";
import { ACTOR_PROVIDERS } from "../../lib/session-config";
import { apiKeyRows, keyFieldView, keysToSend } from "./api-keys";

const claude = apiKeyRows[0];
const MASK = `sk-ant-${"\u2022".repeat(12)}`;

describe("the key field", () => {
  it("has seven rows with their masks", () => {
    expect(apiKeyRows.map((r) => r.provider)).toEqual(ACTOR_PROVIDERS.slice(0, 7));
    expect(claude.mask).toBe(MASK);
    expect(apiKeyRows[3].mask).toBe("\u2022".repeat(12));
  });

  it.each([
    ["typed wins", { typed: "sk-new", stored: true, shown: true, revealed: "sk-old" }, "sk-new", "password", false],
    ["a shown key", { typed: "", stored: true, shown: true, revealed: "sk-old" }, "sk-old", "text", false],
    ["stored, hidden", { typed: "", stored: true, shown: false, revealed: "sk-old" }, MASK, "text", true],
    ["shown but answered null", { typed: "", stored: true, shown: true, revealed: null }, MASK, "text", true],
    ["shown but not fetched", { typed: "", stored: true, shown: true, revealed: undefined }, MASK, "text", true],
    ["nothing stored", { typed: "", stored: false, shown: false, revealed: undefined }, "", "password", false],
  ] as const)("%s", (_, input, value, type, readOnly) => {
    expect(keyFieldView(claude, input)).toEqual({ value, type, readOnly });
  });
});

describe("the keys a save sends", () => {
  it("sends only non-empty keys, untrimmed, and nothing when all are empty", () => {
    expect(keysToSend({ claude: " sk-a ", openai: "", groq: "gsk_1" })).toEqual({ claude: " sk-a ", groq: "gsk_1" });
    expect(keysToSend({ claude: "" })).toBeNull();
    expect(keysToSend({})).toBeNull();
  });
});
