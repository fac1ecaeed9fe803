import { cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { ROBERTS_RULES_REFERENCE, type SessionConfig } from "../../lib/session-config";
import { CRITERION, STATEMENT, actor, calls, mountDialog, validConfig, dialogTests } from "./test-setup";

dialogTests();

const valid = validConfig;

const submit = () => fireEvent.click(screen.getByRole("button", { name: "Use this configuration" }));
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

describe("opening", () => {
  it("shows the defaults without a configuration", async () => {
    mountDialog();
    expect(screen.getByText("Session configuration").tagName).toBe("H2");
    expect(document.querySelectorAll(".config-actor-card")).toHaveLength(1);
    expect(screen.getByText("Session Moderator")).toBeTruthy();
    expect(field("Turn delay (ms)").value).toBe("6000");
    expect(field("Max injection retries").value).toBe("3");
    expect(field("Min rounds before consensus").value).toBe("3");
    expect(field("Max rounds").value).toBe("15");
    expect(field("Consensus sensitivity").value).toBe("0.65");
    expect(field("Conflict ceiling").value).toBe("0.3");
    expect((field("Roberts Rules enabled") as HTMLInputElement).checked).toBe(true);
    expect(screen.queryByLabelText("Max inquiries per turn")).toBeNull();
    expect(screen.queryByText("Session Profiles")).toBeNull();
    expect(screen.getByText("Active governance rules (15 rules in effect)")).toBeTruthy();
  });

  it("shows a stored configuration but opens the ratios at their defaults and retries unchanged", () => {
    mountDialog({
      initialConfig: valid({ convergenceRatioThreshold: 0.5, maxInjectionRetries: 5, inquiryMode: "optional" }),
    });
    expect(field("Statement").value).toBe(STATEMENT);
    expect(field("Consensus sensitivity").value).toBe("0.65");
    expect(field("Max injection retries").value).toBe("5");
    expect(field("Max inquiries per turn").value).toBe("2");
  });
});

describe("accepting", () => {
  it.each([
    [
      "nine words",
      {
        objective: {
          id: "",
          statement: "one two three four five six seven eight nine",
          successCriteria: [CRITERION],
          isMet: false,
        },
      },
      "Objective must be at least 10 words. A clear objective produces better deliberation outcomes.",
    ],
    [
      "only blank criteria",
      { objective: { id: "", statement: STATEMENT, successCriteria: ["  ", ""], isMet: false } },
      "At least one success criterion is required.",
    ],
    [
      "a short criterion",
      { objective: { id: "", statement: STATEMENT, successCriteria: ["", " four words only here "], isMet: false } },
      'Each success criterion must be at least 5 words. "four words only here" is too short.',
    ],
    ["one actor", { actors: [actor("m", "moderator")] }, "At least two actors are required (including a moderator)."],
    ["no moderator", { actors: [actor("a", "critic"), actor("b", "critic")] }, "A moderator is required."],
    [
      "blank criteria and no moderator (the criteria come first)",
      {
        objective: { id: "", statement: STATEMENT, successCriteria: [" "], isMet: false },
        actors: [actor("a", "critic"), actor("b", "critic")],
      },
      "At least one success criterion is required.",
    ],
  ])("refuses %s with its message and sends nothing", (_, overrides, message) => {
    const { shell, onSave } = mountDialog({ initialConfig: valid(overrides as Partial<SessionConfig>) });
    submit();
    expect(screen.getByRole("alert").textContent).toBe(message);
    expect(onSave).not.toHaveBeenCalled();
    expect(calls(shell, "save_session_config")).toHaveLength(0);
  });

  it("scrolls a failed check's message into view, again when the same check fails again", () => {
    const scrolled: Element[] = [];
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this);
    };
    try {
      mountDialog();
      submit();
      submit();
      expect(scrolled).toEqual([screen.getByRole("alert"), screen.getByRole("alert")]);
    } finally {
      delete (Element.prototype as Partial<Element>).scrollIntoView;
    }
  });

  it("sends the typed keys, stores the whole configuration without keys and hands it over with them", async () => {
    // Factories, so that a change made in place to the dialog's actors cannot reach the expectation.
    const moderator = () => ({
      id: "m",
      name: "Chair",
      provider: "claude",
      model: "claude-opus-4-6",
      role: "moderator",
      status: "active",
      color: "#E8A87C",
      systemPrompt: "Keep the floor fair.",
      isVotingMember: false,
      canRaisePointOfInformation: true,
    });
    const critic = () => ({
      id: "c",
      name: "Skeptic",
      provider: "mistral",
      apiKey: "sk-actor-own",
      model: "mistral-large-latest",
      role: "critic",
      status: "muted",
      color: "#ff7000",
      systemPrompt: "Doubt every claim.",
      isVotingMember: true,
      canRaisePointOfInformation: false,
    });
    // Settings away from their defaults, each to come back as given.
    const settings = () => ({
      turnDelayMs: 2500,
      maxInjectionRetries: 2,
      requireHumanTermination: true,
      robertsRulesEnabled: false,
      mpgBlocking: false,
      customGroundRules: ["Be brief"],
      inquiryMode: "optional" as const,
      maxInquiriesPerTurn: 3,
      minRoundsBeforeConsensus: 4,
      maxRounds: 9,
      supabaseUrl: "https://data.example",
    });
    const user = userEvent.setup();
    const { shell, onSave } = mountDialog({ initialConfig: valid({ actors: [moderator(), critic()], ...settings() }) });
    await user.type(screen.getByLabelText("Claude (Anthropic)"), " sk-ant-typed ");
    submit();
    expect(onSave).toHaveBeenCalledTimes(1);
    const handed = onSave.mock.calls[0][0];
    expect(handed).toStrictEqual({
      sessionId: expect.stringMatching(/^session-\d+$/),
      objective: {
        id: expect.stringMatching(/^obj-\d+$/),
        statement: STATEMENT,
        successCriteria: [CRITERION],
        isMet: false,
      },
      actors: [moderator(), critic()],
      ...settings(),
      evaluationN: 1,
      robertsRulesEmbedded: ROBERTS_RULES_REFERENCE,
      bypassVeskGate: false,
      supabaseAnonKey: "",
      convergenceRatioThreshold: 0.65,
      conflictCeilingRatio: 0.3,
    });
    const names = shell.calls.map((c) => c.name).filter((n) => n === "set_api_keys" || n === "save_session_config");
    expect(names).toEqual(["set_api_keys", "save_session_config"]);
    expect(calls(shell, "set_api_keys")[0]).toEqual({ keysMap: { claude: " sk-ant-typed " } });
    const { apiKey: _key, ...keyless } = critic();
    expect(calls(shell, "save_session_config")).toStrictEqual([
      { config: { ...handed, actors: [moderator(), keyless] } },
    ]);
  });

  it("sends no keys when none were typed, and nothing at all on Cancel", async () => {
    const first = mountDialog({ initialConfig: valid() });
    submit();
    expect(calls(first.shell, "set_api_keys")).toHaveLength(0);
    cleanup();
    const user = userEvent.setup();
    const second = mountDialog({ initialConfig: valid() });
    await user.type(screen.getByLabelText("Mistral"), "m-key");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(second.onClose).toHaveBeenCalled();
    expect(calls(second.shell, "set_api_keys")).toHaveLength(0);
  });

  it("submits on Enter in the statement and in an empty add field, and adds on Enter with text", async () => {
    const user = userEvent.setup();
    const { onSave } = mountDialog({ initialConfig: valid() });
    await user.type(
      screen.getByPlaceholderText("Add a success criterion..."),
      "  Another criterion of five words {Enter}",
    );
    expect(onSave).not.toHaveBeenCalled();
    expect(screen.getByText("2. Another criterion of five words")).toBeTruthy();
    expect((screen.getByPlaceholderText("Add a success criterion...") as HTMLInputElement).value).toBe("");
    await user.type(screen.getByPlaceholderText("Add a success criterion..."), "{Enter}");
    expect(onSave).toHaveBeenCalledTimes(1);
    await user.type(field("Statement"), "{Enter}");
    expect(onSave).toHaveBeenCalledTimes(2);
  });

  it("drops an unsaved draft in the editor", async () => {
    const { onSave } = mountDialog({ initialConfig: valid() });
    fireEvent.click(screen.getByRole("button", { name: "+ Add actor" }));
    fireEvent.change(screen.getByPlaceholderText("e.g. Claude, GPT-4o"), { target: { value: "Draft" } });
    submit();
    expect((onSave.mock.calls[0][0] as SessionConfig).actors).toHaveLength(2);
  });

  it("lets the web view refuse out-of-range and off-step numbers", () => {
    mountDialog({ initialConfig: valid() });
    fireEvent.change(field("Max rounds"), { target: { value: "20" } });
    expect(field("Max rounds").checkValidity()).toBe(false);
    fireEvent.change(field("Consensus sensitivity"), { target: { value: "0.62" } });
    expect(field("Consensus sensitivity").checkValidity()).toBe(false);
    fireEvent.change(field("Consensus sensitivity"), { target: { value: "0.6" } });
    expect(field("Consensus sensitivity").checkValidity()).toBe(true);
  });

  it("keeps each number field's text as typed and stores what it reads as", async () => {
    const user = userEvent.setup();
    const { onSave } = mountDialog({ initialConfig: valid() });
    const typeInto = async (label: string, text: string) => {
      await user.clear(field(label));
      if (text) await user.type(field(label), text);
    };
    const saved = () => {
      submit();
      return onSave.mock.calls.at(-1)![0] as SessionConfig;
    };
    await typeInto("Turn delay (ms)", "");
    await typeInto("Consensus sensitivity", "0.7");
    await typeInto("Max injection retries", "");
    expect([field("Turn delay (ms)").value, field("Max injection retries").value]).toEqual(["", ""]);
    expect(saved()).toMatchObject({ turnDelayMs: 0, convergenceRatioThreshold: 0.7, maxInjectionRetries: 1 });

    await typeInto("Turn delay (ms)", "-5");
    await typeInto("Max injection retries", "2");
    expect(field("Turn delay (ms)").value).toBe("-5");
    expect(saved()).toMatchObject({ turnDelayMs: -5, maxInjectionRetries: 2 });

    await typeInto("Max injection retries", "7");
    expect(field("Max injection retries").value).toBe("3");
    expect(saved().maxInjectionRetries).toBe(3);
  });
});

describe("lists", () => {
  it("edits a criterion through the prompt box, keeping a trimmed non-blank answer", () => {
    mountDialog({ initialConfig: valid() });
    const prompt = vi
      .spyOn(window, "prompt")
      .mockReturnValueOnce("   ")
      .mockReturnValueOnce("  Edited criterion text  ");
    const row = () => screen.getByText(`1. ${CRITERION}`, { exact: false }).closest("li")!;
    fireEvent.click(within(row()).getByRole("button", { name: "Edit" }));
    expect(prompt).toHaveBeenLastCalledWith("Edit criterion:", CRITERION);
    expect(screen.getByText(`1. ${CRITERION}`)).toBeTruthy();
    fireEvent.click(within(row()).getByRole("button", { name: "Edit" }));
    expect(screen.getByText("1. Edited criterion text")).toBeTruthy();
  });

  it("counts custom rules into the summary", async () => {
    const user = userEvent.setup();
    mountDialog({ initialConfig: valid() });
    await user.type(screen.getByPlaceholderText("Add a custom ground rule..."), "Rule one{Enter}");
    fireEvent.click(screen.getByRole("button", { name: "+ Add" }));
    await user.type(screen.getByPlaceholderText("Add a custom ground rule..."), "Rule two");
    fireEvent.click(screen.getByRole("button", { name: "+ Add" }));
    expect(screen.getByText("Active governance rules (17 rules in effect)")).toBeTruthy();
    fireEvent.click(field("Roberts Rules enabled"));
    expect(screen.getByText("Active governance rules (16 rules in effect)")).toBeTruthy();
  });
});

describe("actors", () => {
  it("removes an actor only when the native box says yes, closing its editor", async () => {
    const setup = mountDialog({ initialConfig: valid() });
    fireEvent.click(screen.getByText("Name d"));
    expect(screen.getByDisplayValue("Name d")).toBeTruthy();
    setup.confirmAnswers.push(false, true);
    fireEvent.click(screen.getByRole("button", { name: "Remove Name d" }));
    await waitFor(() => expect(setup.questions).toEqual(['Remove "Name d" from this session?']));
    expect(screen.getByText("Name d")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Remove Name d" }));
    await waitFor(() => expect(screen.queryByText("Name d")).toBeNull());
    expect(screen.queryByDisplayValue("Name d")).toBeNull();
    expect(screen.getByRole("button", { name: "+ Add actor" })).toBeTruthy();
  });

  it("edits a new actor: custom model, provider change, key, and save", async () => {
    const { onSave } = mountDialog({ initialConfig: valid() });
    fireEvent.click(screen.getByRole("button", { name: "+ Add actor" }));
    const model = () => screen.getByLabelText("Model") as HTMLSelectElement | HTMLInputElement;
    expect(model().value).toBe("__custom__");
    fireEvent.change(screen.getByLabelText("API Key (optional — leave blank to use app config)"), {
      target: { value: "sk-per-actor" },
    });
    fireEvent.change(screen.getByLabelText("Provider"), { target: { value: "openai" } });
    expect(model().value).toBe("gpt-4o");
    fireEvent.change(model(), { target: { value: "__custom__" } });
    expect(model().tagName).toBe("INPUT");
    fireEvent.change(model(), { target: { value: "my-model" } });
    fireEvent.change(screen.getByPlaceholderText("e.g. Claude, GPT-4o"), { target: { value: "Analyst" } });
    fireEvent.click(screen.getByRole("button", { name: "Save actor" }));
    submit();
    expect((onSave.mock.calls[0][0] as SessionConfig).actors[2]).toStrictEqual({
      id: expect.stringMatching(/^actor-\d+$/),
      name: "Analyst",
      provider: "openai",
      apiKey: "sk-per-actor",
      model: "my-model",
      role: "deliberator",
      status: "active",
      color: "#E8A87C",
      isVotingMember: true,
      canRaisePointOfInformation: false,
    });
  });

  it("switches to a human: no model, key or length line", () => {
    mountDialog({ initialConfig: valid() });
    fireEvent.click(screen.getByRole("button", { name: "+ Add actor" }));
    expect(screen.getByText("No prompt")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Provider"), { target: { value: "human" } });
    expect(screen.queryByLabelText("Model")).toBeNull();
    expect(screen.queryByLabelText("API Key (optional — leave blank to use app config)")).toBeNull();
    expect(screen.queryByText("No prompt")).toBeNull();
    expect(screen.getByPlaceholderText("e.g. Jorvin, Panel Lead")).toBeTruthy();
  });

  it("blocks a short prompt", () => {
    mountDialog({ initialConfig: valid() });
    fireEvent.click(screen.getByRole("button", { name: "+ Add actor" }));
    fireEvent.change(screen.getByPlaceholderText(/Role-specific system prompt/), {
      target: { value: "x".repeat(199) },
    });
    const save = screen.getByRole("button", { name: "Save actor" }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    expect(save.title).toBe("System prompt too short (199/200 chars)");
  });

  // Name m holds #a1b2c3 in lower case, Name d #74AA9C in capitals.
  it.each([
    ["a new actor's lower case over capitals", "+ Add actor", "#74aa9c", true],
    ["a new actor's capitals over lower case", "+ Add actor", "#A1B2C3", true],
    ["a colour nobody holds", "+ Add actor", "#A1B2C4", false],
    ["an actor's own colour", "Name m", "#A1B2C3", false],
  ])("warns of a taken colour whatever its case: %s", (_, open, typed, warns) => {
    mountDialog({
      initialConfig: valid({ actors: [actor("m", "moderator", { color: "#a1b2c3" }), actor("d", "deliberator")] }),
    });
    fireEvent.click(screen.getByText(open));
    fireEvent.change(screen.getByLabelText("Color hex"), { target: { value: typed } });
    expect(screen.queryByText("Color already assigned to another actor") !== null).toBe(warns);
  });

  it("paints a card's swatch with plain hex colours only", () => {
    const colours = [
      "url(https://tracker.example/seen.png)",
      "red",
      "#fff",
      "#74AA9C; background: url(x)",
      "rgb(1, 2, 3)",
      42,
      "#74aa9c",
    ];
    const actors = colours.map((color, i) => actor(`a${i}`, i === 0 ? "moderator" : "critic", { color } as never));
    mountDialog({ initialConfig: valid({ actors }) });
    const swatches = [...document.querySelectorAll<HTMLElement>(".config-actor-swatch")];
    const grey = "rgb(136, 136, 136)";
    expect(swatches.map((s) => s.style.background)).toEqual([...Array(6).fill(grey), "rgb(116, 170, 156)"]);
  });

  it("asks before a second moderator and demotes the first on save", async () => {
    const setup = mountDialog({ initialConfig: valid() });
    fireEvent.click(screen.getByText("Name d"));
    setup.confirmAnswers.push(false, true);
    const role = screen.getByLabelText("Role") as HTMLSelectElement;
    fireEvent.change(role, { target: { value: "moderator" } });
    await waitFor(() => expect(setup.questions).toHaveLength(1));
    expect(setup.questions[0]).toBe(
      '"Name m" is currently the moderator. Assigning this actor as moderator will demote "Name m" to deliberator. Continue?',
    );
    expect(role.value).toBe("deliberator");
    fireEvent.change(role, { target: { value: "moderator" } });
    await waitFor(() => expect(screen.getByText("Will demote Name m to deliberator")).toBeTruthy());
    fireEvent.click(screen.getByRole("button", { name: "Save actor" }));
    expect(screen.getByText("openai · deliberator · active")).toBeTruthy();
    expect(screen.getByText("openai · moderator · active")).toBeTruthy();
    submit();
    expect(setup.onSave.mock.calls[0][0].actors).toStrictEqual([
      actor("m", "deliberator"),
      actor("d", "moderator", { apiKey: "sk-actor-own" }),
    ]);
  });

  it("fills the editor from a role template, rendered as text", async () => {
    const user = userEvent.setup();
    const templates = [
      {
        id: 1,
        name: "CISO",
        category: "Security",
        role: "critic",
        system_prompt: "You are the CISO.",
        description: "<b>bold</b>",
        tags: [],
      },
    ];
    mountDialog({ initialConfig: valid(), fetch: async () => new Response(JSON.stringify(templates)) });
    fireEvent.click(screen.getByRole("button", { name: "+ Add actor" }));
    await user.type(screen.getByLabelText("Search role templates"), "nothing-like-it");
    expect(screen.getByText("No matching roles")).toBeTruthy();
    await user.clear(screen.getByLabelText("Search role templates"));
    await user.type(screen.getByLabelText("Search role templates"), "ciso");
    const option = within(await screen.findByRole("listbox", { name: "Role templates" })).getByRole("option");
    expect(option.textContent).toBe("[Security] CISO — <b>bold</b>");
    await user.click(option);
    expect(screen.getByDisplayValue("CISO")).toBeTruthy();
    expect(screen.getByDisplayValue("You are the CISO.")).toBeTruthy();
    expect((screen.getByLabelText("Role") as HTMLSelectElement).value).toBe("critic");
    expect(screen.queryByRole("listbox", { name: "Role templates" })).toBeNull();
  });
});

describe("the keyboard", () => {
  it("moves into the dialog, goes round its controls only, and goes back to the opener on closing", async () => {
    const user = userEvent.setup();
    const opener = document.body.appendChild(document.createElement("button"));
    opener.textContent = "Config";
    opener.focus();
    const { view } = mountDialog({ initialConfig: valid() });
    const dialog = screen.getByRole("dialog", { name: "Session configuration" });
    const close = within(dialog).getAllByRole("button", { name: "Close" })[0];
    const last = screen.getByRole("button", { name: "Use this configuration" });
    // The dialog takes the focus in an effect after its first paint.
    await waitFor(() => expect(document.activeElement).toBe(dialog));
    await user.tab();
    expect(document.activeElement).toBe(close);
    await user.tab({ shift: true });
    expect(document.activeElement).toBe(last);
    // Shift+Tab as WebKitGTK reports it.
    close.focus();
    fireEvent.keyDown(close, { key: "Unidentified", code: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(last);
    await user.tab();
    expect(document.activeElement).toBe(close);
    await user.tab();
    expect(dialog.contains(document.activeElement) && document.activeElement !== close).toBe(true);

    // A help overlay holds the keys while it is open and gives them back to its button.
    const helpButton = screen.getByRole("button", { name: "Actor setup guide" });
    await user.click(helpButton);
    const help = await screen.findByRole("dialog", { name: "Actors — Setup Guide" });
    await waitFor(() => expect(help.contains(document.activeElement)).toBe(true));
    await user.tab();
    expect(document.activeElement).toBe(within(help).getByRole("button", { name: "Close" }));
    await user.tab();
    expect(document.activeElement).toBe(within(help).getByRole("button", { name: "Close" }));
    await user.keyboard("{Escape}");
    expect(document.activeElement).toBe(helpButton);

    view.unmount();
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });
});

describe("help overlays", () => {
  it("open from their buttons and close on Escape or the backdrop, not inside", () => {
    mountDialog();
    fireEvent.click(screen.getByRole("button", { name: "Actor setup guide" }));
    const overlay = screen.getByRole("dialog", { name: "Actors — Setup Guide" });
    fireEvent.click(within(overlay).getByText("Seat Order"));
    expect(screen.getByRole("dialog", { name: "Actors — Setup Guide" })).toBeTruthy();
    fireEvent.keyDown(within(overlay).getByText("Seat Order"), { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Actors — Setup Guide" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Field descriptions" }));
    const defaults = screen.getByRole("dialog", { name: "Session Defaults — Field Descriptions" });
    expect(within(defaults).getByText("Evaluation N")).toBeTruthy();
    fireEvent.click(defaults);
    expect(screen.queryByRole("dialog", { name: "Session Defaults — Field Descriptions" })).toBeNull();
    expect(screen.getByRole("dialog", { name: "Session configuration" })).toBeTruthy();
  });
});
