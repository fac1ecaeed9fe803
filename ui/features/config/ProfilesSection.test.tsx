import { cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { SessionConfig } from "../../lib/session-config";
import { STATEMENT, actor, calls, mountDialog, validConfig, dialogTests } from "./test-setup";

dialogTests();

interface Sent {
  action: string;
  [key: string]: unknown;
}

// A profile function in memory: what it received, and a way to fail the next request.
function dataProject(profiles: Record<string, unknown>[]) {
  const sent: Sent[] = [];
  const failures: Response[] = [];
  const answer = (body: unknown) => new Response(JSON.stringify(body), { status: 200 });
  const fetch = async (url: string, init: RequestInit) => {
    if (url.includes("/rest/v1/role_templates")) return new Response("[]");
    const body = JSON.parse(String(init.body)) as Sent;
    sent.push(body);
    const failure = failures.shift();
    if (failure) return failure;
    const find = () => profiles.find((p) => p.id === body.profile_id);
    switch (body.action) {
      case "list":
        return answer({ profiles });
      case "get":
        return answer({ profile: find() });
      case "create": {
        const created = { ...(body.profile as object), id: `new-${sent.length}`, is_system_template: false };
        profiles.push(created);
        return answer({ profile: created });
      }
      case "update":
        return answer({ profile: { ...find(), ...(body.profile as object) } });
      default:
        return new Response(null, { status: 204 });
    }
  };
  return { sent, failures, fetch };
}

const search = () => screen.getByLabelText("Search profiles") as HTMLInputElement;
const section = () => screen.getByRole("group", { name: "Session Profiles" });
const inSection = (name: string) => within(section()).queryByRole("button", { name });
const optionNames = () =>
  within(screen.getByRole("listbox", { name: "Profiles" }))
    .getAllByRole("option")
    .map((o) => o.textContent);

const SAVED = {
  id: "p1",
  profile_name: "Vendor review",
  objective_statement: "Loaded objective statement",
  success_criteria: [],
  actors_config: [actor("x", "moderator", { apiKey: "sk-leaked" }), actor("y", "critic")],
  session_defaults: { turnDelayMs: 1234, convergenceRatioThreshold: 0.8 },
};

describe("the profile list", () => {
  it("is hidden without a token and fetched with one", async () => {
    const project = dataProject([]);
    mountDialog({ authToken: null, fetch: project.fetch });
    expect(screen.queryByRole("group", { name: "Session Profiles" })).toBeNull();
    cleanup();
    mountDialog({ authToken: "tok", fetch: project.fetch });
    await waitFor(() => expect(project.sent).toEqual([{ action: "list" }]));
    expect(search()).toMatchObject({ disabled: true, placeholder: "No saved profiles" });
  });

  it("sorts, counts and searches the profiles", async () => {
    const project = dataProject([
      { id: "b", profile_name: "Beta Plan" },
      { id: "n" },
      { id: "a", profile_name: "alpha", description: "first" },
    ]);
    mountDialog({ authToken: "tok", fetch: project.fetch });
    await waitFor(() => expect(search().placeholder).toBe("Search 3 profiles..."));
    fireEvent.focus(search());
    expect(optionNames()).toEqual(["Untitled", "alpha — first", "Beta Plan"]);
    fireEvent.change(search(), { target: { value: "PLAN" } });
    expect(optionNames()).toEqual(["Beta Plan"]);
    fireEvent.change(search(), { target: { value: "zzz" } });
    expect(screen.getByText("No matching profiles")).toBeTruthy();
  });
});

describe("profile actions", () => {
  it("loads a profile into the working values without keys and without saving", async () => {
    const project = dataProject([{ ...SAVED }]);
    const setup = mountDialog({ authToken: "tok", fetch: project.fetch, initialConfig: validConfig({ maxRounds: 7 }) });
    await waitFor(() => expect(search().disabled).toBe(false));
    fireEvent.focus(search());
    fireEvent.click(screen.getByRole("option", { name: "Vendor review" }));
    await waitFor(() => expect(screen.getByText("Loaded: Vendor review")).toBeTruthy());
    expect(search().value).toBe("Vendor review");
    expect((screen.getByLabelText("Statement") as HTMLInputElement).value).toBe("Loaded objective statement");
    expect((screen.getByLabelText("Turn delay (ms)") as HTMLInputElement).value).toBe("1234");
    expect((screen.getByLabelText("Max rounds") as HTMLInputElement).value).toBe("7");
    expect(screen.getByText("Name x")).toBeTruthy();
    expect(calls(setup.shell, "save_session_config")).toHaveLength(0);
    expect(inSection("Update")).toBeTruthy();
  });

  it("paints a loaded profile's actors with plain hex colours only", async () => {
    const actors_config = [
      actor("x", "moderator", { color: "url(https://tracker.example/seen.png)" }),
      actor("y", "critic", { color: "red; background: url(x)" }),
      actor("z", "critic", { color: "#E8A87C" }),
    ];
    const project = dataProject([{ ...SAVED, actors_config }]);
    mountDialog({ authToken: "tok", fetch: project.fetch, initialConfig: validConfig() });
    await waitFor(() => expect(search().disabled).toBe(false));
    fireEvent.focus(search());
    fireEvent.click(screen.getByRole("option", { name: "Vendor review" }));
    await waitFor(() => expect(screen.getByText("Name x")).toBeTruthy());
    const swatches = [...document.querySelectorAll<HTMLElement>(".config-actor-swatch")];
    const grey = "rgb(136, 136, 136)";
    expect(swatches.map((s) => s.style.background)).toEqual([grey, grey, "rgb(232, 168, 124)"]);
  });

  it("shows a failed load's error and applies nothing", async () => {
    const project = dataProject([{ ...SAVED }]);
    mountDialog({ authToken: "tok", fetch: project.fetch, initialConfig: validConfig() });
    await waitFor(() => expect(search().disabled).toBe(false));
    project.failures.push(new Response('{"error":"Profile not found"}', { status: 404 }));
    fireEvent.focus(search());
    fireEvent.click(screen.getByRole("option", { name: "Vendor review" }));
    await waitFor(() => expect(within(section()).getByRole("alert").textContent).toBe("Profile not found"));
    expect((screen.getByLabelText("Statement") as HTMLInputElement).value).toBe(STATEMENT);
    expect(inSection("Update")).toBeNull();
  });

  it("saves as a new profile under a trimmed name, carrying no key", async () => {
    const project = dataProject([{ id: "z", profile_name: "Zulu" }]);
    mountDialog({ authToken: "tok", fetch: project.fetch, initialConfig: validConfig() });
    await waitFor(() => expect(search().disabled).toBe(false));
    const prompt = vi.spyOn(window, "prompt").mockReturnValueOnce(null).mockReturnValueOnce("   ");
    fireEvent.click(screen.getByRole("button", { name: "Save as Profile" }));
    fireEvent.click(screen.getByRole("button", { name: "Save as Profile" }));
    expect(project.sent.map((s) => s.action)).toEqual(["list"]);
    prompt.mockReturnValueOnce("  My profile  ");
    fireEvent.click(screen.getByRole("button", { name: "Save as Profile" }));
    await waitFor(() => expect(inSection("Update")).toBeTruthy());
    expect(prompt).toHaveBeenCalledWith("Profile name:", "");
    const created = project.sent.at(-1)!;
    expect(created.action).toBe("create");
    expect((created.profile as { profile_name: string }).profile_name).toBe("My profile");
    expect(JSON.stringify(created)).not.toContain("apiKey");
    fireEvent.focus(search());
    expect(optionNames()).toEqual(["My profile", "Zulu"]);
  });

  it("updates the selected profile and tells so", async () => {
    const project = dataProject([{ ...SAVED }]);
    mountDialog({ authToken: "tok", fetch: project.fetch, initialConfig: validConfig() });
    await waitFor(() => expect(search().disabled).toBe(false));
    fireEvent.focus(search());
    fireEvent.click(screen.getByRole("option", { name: "Vendor review" }));
    await waitFor(() => expect(inSection("Update")).toBeTruthy());
    fireEvent.click(inSection("Update")!);
    await waitFor(() => expect(screen.getByText("Loaded: Vendor review (updated)")).toBeTruthy());
    const update = project.sent.at(-1)!;
    expect(update).toMatchObject({ action: "update", profile_id: "p1", profile: { profile_name: "Vendor review" } });
    expect(JSON.stringify(update)).not.toContain("sk-");
  });

  it("deletes only after a yes and keeps the search text", async () => {
    const project = dataProject([{ ...SAVED }]);
    const setup = mountDialog({ authToken: "tok", fetch: project.fetch, initialConfig: validConfig() });
    await waitFor(() => expect(search().disabled).toBe(false));
    fireEvent.focus(search());
    fireEvent.click(screen.getByRole("option", { name: "Vendor review" }));
    await waitFor(() => expect(inSection("Delete")).toBeTruthy());
    setup.confirmAnswers.push(false, true);
    fireEvent.click(inSection("Delete")!);
    await waitFor(() => expect(setup.questions).toEqual(["Delete this saved profile?"]));
    expect(project.sent.map((s) => s.action)).toEqual(["list", "get"]);
    fireEvent.click(inSection("Delete")!);
    await waitFor(() => expect(inSection("Delete")).toBeNull());
    expect(project.sent.at(-1)).toEqual({ action: "delete", profile_id: "p1" });
    expect(search().value).toBe("Vendor review");
    expect(search().placeholder).toBe("No saved profiles");
  });

  it("offers neither Update nor Delete for a system template", async () => {
    const project = dataProject([{ ...SAVED, is_system_template: true }]);
    mountDialog({ authToken: "tok", fetch: project.fetch, initialConfig: validConfig() });
    await waitFor(() => expect(search().disabled).toBe(false));
    fireEvent.focus(search());
    fireEvent.click(screen.getByRole("option", { name: "Vendor review" }));
    await waitFor(() => expect(screen.getByText("Loaded: Vendor review")).toBeTruthy());
    expect(inSection("Update")).toBeNull();
    expect(inSection("Delete")).toBeNull();
  });

  it("hands over a loaded configuration only on the dialog's save", async () => {
    const project = dataProject([{ ...SAVED, objective_statement: `${STATEMENT} again` }]);
    const setup = mountDialog({ authToken: "tok", fetch: project.fetch, initialConfig: validConfig() });
    await waitFor(() => expect(search().disabled).toBe(false));
    fireEvent.focus(search());
    fireEvent.click(screen.getByRole("option", { name: "Vendor review" }));
    await waitFor(() => expect(screen.getByText("Loaded: Vendor review")).toBeTruthy());
    fireEvent.change(screen.getByPlaceholderText("Add a success criterion..."), {
      target: { value: "A vendor is chosen with reasons" },
    });
    fireEvent.click(screen.getByRole("button", { name: "+ Add criterion" }));
    fireEvent.click(screen.getByRole("button", { name: "Use this configuration" }));
    const saved = setup.onSave.mock.calls[0][0] as SessionConfig;
    expect(saved.convergenceRatioThreshold).toBe(0.8);
    expect(saved.actors.map((a) => a.id)).toEqual(["x", "y"]);
    expect(saved.actors.some((a) => "apiKey" in a)).toBe(false);
  });
});
