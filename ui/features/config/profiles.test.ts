import { afterEach, describe, expect, it, vi } from "vitest";
import { makeSessionConfig } from "../../lib/session-config";
import {
  profileBody,
  profileCrud,
  profilePatch,
  readProfileList,
  searchProfiles,
  type SessionProfile,
} from "./profiles";
import { initialWorking } from "./working";

const working = {
  ...initialWorking(makeSessionConfig()),
  statement: "The statement",
  criteria: ["one", ""],
  actors: [
    {
      id: "a1",
      name: "Analyst",
      provider: "openai",
      apiKey: "sk-secret",
      model: "gpt-4o",
      role: "critic",
      status: "active",
      color: "#74AA9C",
      systemPrompt: "p",
      isVotingMember: true,
      canRaisePointOfInformation: false,
    },
  ],
  maxRounds: 9,
};

describe("the profile body", () => {
  it("holds the working values in order, with no key and no maxRounds", () => {
    const body = profileBody("Mine", working);
    expect(Object.keys(body)).toEqual([
      "profile_name",
      "objective_statement",
      "success_criteria",
      "actors_config",
      "custom_ground_rules",
      "session_defaults",
      "roberts_rules_enabled",
      "require_human_termination",
    ]);
    expect(Object.keys(body.session_defaults)).toEqual([
      "turnDelayMs",
      "evaluationN",
      "maxInjectionRetries",
      "convergenceRatioThreshold",
      "conflictCeilingRatio",
      "minRoundsBeforeConsensus",
      "inquiryMode",
      "maxInquiriesPerTurn",
    ]);
    expect(body.success_criteria).toEqual(["one", ""]);
    expect(body.actors_config[0]).toMatchObject({ name: "Analyst", systemPrompt: "p" });
    expect(JSON.stringify(body)).not.toContain("sk-secret");
    expect(JSON.stringify(body)).not.toContain("maxRounds");
    expect(working.actors[0].apiKey).toBe("sk-secret");
  });
});

describe("loading a profile", () => {
  it("applies the values present and of the right type, and brings no key", () => {
    const patch = profilePatch(
      {
        objective_statement: "Loaded statement",
        success_criteria: [],
        actors_config: [
          { id: "x", name: "Mod", role: "moderator", apiKey: "sk-leak", color: "#123456" },
          { name: 5, provider: "groq", isVotingMember: "yes" },
        ],
        custom_ground_rules: ["r"],
        roberts_rules_enabled: false,
        session_defaults: { turnDelayMs: 100, maxInjectionRetries: 9, inquiryMode: "optional", maxRounds: 2 },
      },
      77,
    );
    expect(patch).toEqual({
      statement: "Loaded statement",
      criteria: [],
      actors: [
        expect.objectContaining({ id: "x", name: "Mod", role: "moderator", color: "#123456" }),
        expect.objectContaining({ id: "actor-77-1", name: "Unnamed", provider: "groq", isVotingMember: true }),
      ],
      customGroundRules: ["r"],
      robertsRulesEnabled: false,
      turnDelayMs: 100,
      maxInjectionRetries: 9,
      inquiryMode: "optional",
    });
    expect(JSON.stringify(patch)).not.toContain("sk-leak");
  });

  it.each([
    ["an empty statement and actor list", { objective_statement: "", actors_config: [] }],
    [
      "values of the wrong type",
      {
        objective_statement: 5,
        success_criteria: "one",
        actors_config: ["not an actor"],
        custom_ground_rules: [1],
        roberts_rules_enabled: "true",
        session_defaults: { turnDelayMs: "100", inquiryMode: "sometimes", conflictCeilingRatio: null },
      },
    ],
    ["no session defaults", { session_defaults: null }],
  ])("changes nothing for %s", (_, profile) => {
    expect(profilePatch(profile as SessionProfile, 1)).toEqual({});
  });
});

describe("the profile list", () => {
  const answer = { profiles: [{ id: "2", profile_name: "beta" }, { id: "3" }, { id: "1", profile_name: "Alpha" }, 4] };

  it("sorts by name with missing names first and ignores what is not a profile", () => {
    expect(readProfileList(answer)?.map((p) => p.id)).toEqual(["3", "1", "2"]);
    expect(readProfileList({ error: "x" })).toBeNull();
  });

  it.each([
    ["", ["2", "3", "1"]],
    ["   ", ["2", "3", "1"]],
    ["ALP", ["1"]],
    [" beta", []],
  ])("search %j", (search, ids) => {
    const list = answer.profiles.filter((p) => typeof p === "object") as SessionProfile[];
    expect(searchProfiles(list, search).map((p) => p.id)).toEqual(ids);
  });
});

describe("profile requests", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("sends nothing without a token", async () => {
    const fetch = vi.fn();
    vi.stubGlobal("fetch", fetch);
    expect(await profileCrud(null, "list")).toBeUndefined();
    expect(fetch).not.toHaveBeenCalled();
  });

  it("posts the action first with the bearer token", async () => {
    const fetch = vi.fn(async () => new Response('{"profiles":[]}', { status: 200 }));
    vi.stubGlobal("fetch", fetch);
    expect(await profileCrud("tok", "get", { profile_id: "p" })).toEqual({ profiles: [] });
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toMatch(/\/functions\/v1\/profile-crud$/);
    expect(init).toMatchObject({
      method: "POST",
      headers: { Authorization: "Bearer tok", "Content-Type": "application/json" },
      body: '{"action":"get","profile_id":"p"}',
    });
  });

  it.each([
    [
      "an error text",
      403,
      "Forbidden",
      '{"error":"System templates cannot be changed"}',
      "System templates cannot be changed",
    ],
    ["an empty error", 400, "Bad Request", '{"error":""}', "HTTP 400"],
    ["an error that is no text", 400, "Bad Request", '{"error":{"message":"x"}}', "HTTP 400"],
    ["a JSON body without error", 500, "Server Error", '{"detail":"x"}', "HTTP 500"],
    ["a body that is no JSON", 502, "Bad Gateway", "<html>", "Bad Gateway"],
    ["no JSON and no status text", 502, "", "", "HTTP 502"],
  ])("fails with %s", async (_, status, statusText, body, message) => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => new Response(body, { status, statusText })),
    );
    await expect(profileCrud("tok", "delete", { profile_id: "p" })).rejects.toThrow(message);
  });

  it.each([
    [204, null],
    [200, ""],
    [200, "not json"],
  ])("a success %i with body %j answers no data", async (status, body) => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => new Response(body, { status })),
    );
    await expect(profileCrud("tok", "delete", { profile_id: "p" })).resolves.toBeUndefined();
  });
});
