import { afterEach, describe, expect, it, vi } from "vitest";
import { type RoleTemplate, fetchRoleTemplates, matchRoleTemplates, templateFields } from "./role-templates";

const template = (name: string, extra: Partial<RoleTemplate> = {}): RoleTemplate => ({
  id: name,
  name,
  category: "Governance",
  role: "critic",
  system_prompt: `You are ${name}.`,
  ...extra,
});

describe("template search", () => {
  const many = Array.from({ length: 20 }, (_, i) => template(`Auditor ${i}`));
  const list = [
    template("CISO", { tags: ["security", 7], description: "Security leadership" }),
    template("Delivery Lead", { category: "Engineering", description: undefined, tags: undefined }),
    { id: 9, name: 12 } as RoleTemplate,
  ];

  it.each([
    ["", list, []],
    ["   ", list, []],
    ["zzz", list, []],
    ["ciso", list, ["CISO"]],
    ["SECURITY", list, ["CISO"]],
    ["engineering", list, ["Delivery Lead"]],
    [" lead", list, ["CISO", "Delivery Lead"]],
    ["lead ", list, []],
  ])("%j", (search, templates, names) => {
    expect(matchRoleTemplates(templates, search).map((t) => t.name)).toEqual(names);
  });

  it("lists at most 15 matches in the order received", () => {
    const found = matchRoleTemplates(many, "auditor");
    expect(found).toHaveLength(15);
    expect(found[0].name).toBe("Auditor 0");
  });
});

describe("applying a template", () => {
  it.each([
    ["a catalogue role", { role: "critic" }, { role: "critic" }],
    ["a role in other letters", { role: "Moderator" }, { role: "moderator" }],
    ["a role outside the catalogue", { role: "Chair" }, {}],
    ["no role", { role: 4 }, {}],
  ])("sets %s", (_, extra, role) => {
    expect(templateFields(template("CISO", extra))).toEqual({ name: "CISO", systemPrompt: "You are CISO.", ...role });
  });

  it("sets an empty prompt from an empty one", () => {
    expect(templateFields(template("Blank", { system_prompt: "" }))).toEqual({
      name: "Blank",
      role: "critic",
      systemPrompt: "",
    });
  });
});

describe("fetching templates", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("asks with the anonymous key and keeps an array answer", async () => {
    const fetch = vi.fn(async () => new Response(JSON.stringify([template("CISO")]), { status: 200 }));
    vi.stubGlobal("fetch", fetch);
    expect(await fetchRoleTemplates()).toHaveLength(1);
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toContain(
      "/rest/v1/role_templates?select=id%2Cname%2Ccategory%2Crole%2Csystem_prompt%2Cdescription%2Ctags&order=category%2Cname",
    );
    expect(init.headers).toEqual({ apikey: expect.any(String), "Content-Type": "application/json" });
    expect(init.headers).not.toHaveProperty("Authorization");
  });

  it.each([
    ["an error object", async () => new Response('{"message":"denied"}', { status: 401 })],
    ["an unreadable body", async () => new Response("<html>", { status: 200 })],
    ["a failed request", async () => Promise.reject(new TypeError("Load failed"))],
  ])("gives none for %s", async (_, answer) => {
    vi.stubGlobal("fetch", vi.fn(answer));
    expect(await fetchRoleTemplates()).toEqual([]);
  });
});
