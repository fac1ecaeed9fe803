import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { PoolEntry } from "../../lib/records";
import {
  makeSessionConfig,
  normalizeActor,
  type Actor,
  type ActorDraft,
  type SessionConfig,
} from "../../lib/session-config";
import { ChatStream, type ChatStreamProps } from "./ChatStream";
import { installSpeech } from "./speech-fake";

const actor = (id: string, name: string, extra: ActorDraft = {}): Actor =>
  normalizeActor({ name, color: "#3366cc", ...extra }, id);

const alice = actor("a1", "Alice", { role: "critic" });
const human = actor("h1", "Hana", { provider: "human", color: "#e6c75d" });
const config = (actors: Actor[] = [alice, human]): SessionConfig => makeSessionConfig({ actors });

let n = 0;
const entry = (type: string, actorId: string, content: string, extra: Partial<PoolEntry> = {}): PoolEntry => ({
  id: `e${++n}`,
  type,
  actorId,
  content,
  timestamp: "2026-12-14T18:30:12Z",
  ...extra,
});

function show(props: Partial<ChatStreamProps> = {}) {
  const all: ChatStreamProps = {
    config: config(),
    poolEntries: [],
    chatTheme: "dark",
    sessionRunning: false,
    thinkingActorName: null,
    onHumanSubmit: vi.fn(),
    ...props,
  };
  const view = render(<ChatStream {...all} />);
  return {
    ...view,
    props: all,
    update: (more: Partial<ChatStreamProps>) => view.rerender(<ChatStream {...all} {...more} />),
  };
}

// The human input's code loads when a session first shows it; loaded here once,
// a rendering that shows it settles within one act.
beforeAll(() => import("./HumanInput"));
async function showSettled(props: Partial<ChatStreamProps> = {}) {
  let shown!: ReturnType<typeof show>;
  await act(async () => {
    shown = show(props);
  });
  return shown;
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("empty states", () => {
  it.each(["light", "almost-dark", "dark"] as const)(
    "without a configuration shows only the set-up text (%s)",
    (theme) => {
      const { container } = show({
        config: null,
        chatTheme: theme,
        sessionRunning: true,
        thinkingActorName: "Alice",
        poolEntries: [entry("contribution", "a1", "hi")],
      });
      expect(container.firstElementChild?.className).toBe(`chat-stream chat-theme-${theme}`);
      expect(container.textContent).toBe("No session configured. Open Config to set up.");
    },
  );

  it("with nothing shown says the session is ready, then the thinking row", () => {
    const { container } = show({
      poolEntries: [entry("round_evaluation", "a1", "hidden")],
      thinkingActorName: "Moderator (evaluating round)",
      chatTheme: "light",
    });
    expect(container.firstElementChild?.className).toBe("session-panel-wrapper chat-theme-light");
    const log = screen.getByRole("log");
    expect(log.textContent).toBe(
      "Session ready. Click Start Session to begin deliberation....Moderator (evaluating round) is thinking",
    );
    expect(screen.queryByText("hidden")).toBeNull();
  });
});

describe("entries", () => {
  it("shows each kind as its block and skips round evaluations", () => {
    show({
      poolEntries: [
        entry("session_event", "system", "Session started", {
          veskResult: { certificate: "FIXED_POINT" },
          durationMs: 5,
        }),
        entry("moderator_directive", "mod", "Stay on topic"),
        entry("contribution", "ALICE", "A point", { veskResult: { certificate: "CIP_STAG" } }),
        entry("round_evaluation", "mod", "Round 1 evaluation"),
        entry("injection", "a1", "Be concrete"),
        entry("inquiry", "a1", "Why?"),
        entry("clarification", "a1", "Because"),
        entry("offer_clarification", "ghost", "I can explain"),
        entry("vote_cast", "a1", "unlisted type"),
      ],
    });
    const log = screen.getByRole("log");
    const blocks = [...log.querySelectorAll(".chat-bubble, .chat-bubble-system")];
    expect(blocks.map((b) => b.className)).toEqual([
      "chat-bubble-system",
      "chat-bubble-system",
      "chat-bubble",
      "chat-bubble chat-bubble-injection",
      "chat-bubble chat-bubble-inquiry",
      "chat-bubble chat-bubble-inquiry",
      "chat-bubble chat-bubble-inquiry",
    ]);
    // System blocks: label, content, time, no badge or footer even with a verdict and a duration.
    expect(blocks[0].querySelector(".chat-system-label")?.textContent).toBe("System");
    expect(blocks[1].querySelector(".chat-system-label")?.textContent).toBe("Moderator");
    expect(blocks[0].querySelector(".vesk-badge, .chat-bubble-footer")).toBeNull();
    // A name in another case finds the actor: name, role, colour.
    expect(blocks[2].querySelector(".chat-bubble-name")?.textContent).toBe("Alice");
    expect(blocks[2].querySelector(".chat-bubble-role")?.textContent).toBe("critic");
    expect((blocks[2] as HTMLElement).style.getPropertyValue("--actor-color")).toBe("#3366cc");
    expect(within(blocks[2] as HTMLElement).getByTitle("Needs review").textContent).toBe("Review");
    // Marked bubbles name their kind.
    expect(blocks.slice(3).map((b) => b.querySelector(".chat-bubble-role")?.textContent)).toEqual([
      "injection",
      "inquiry",
      "clarification",
      "offers clarification",
    ]);
    // No actor: the id as written, grey, no role text of its own.
    expect(blocks[6].querySelector(".chat-bubble-name")?.textContent).toBe("ghost");
    expect((blocks[6] as HTMLElement).style.getPropertyValue("--actor-color")).toBe("#888");
    expect(screen.queryByText("Round 1 evaluation")).toBeNull();
    expect(screen.queryByText("unlisted type")).toBeNull();
  });

  it("shows a contribution without an actor with an empty role", () => {
    show({ poolEntries: [entry("contribution", "ghost", "x")] });
    expect(document.querySelector(".chat-bubble-role")?.textContent).toBe("");
  });

  it("writes the footer from what the entry has", () => {
    show({
      poolEntries: [
        entry("contribution", "a1", "one", {
          durationMs: 1500,
          tokenCount: { prompt: 1, completion: 2, total: 1234 },
          retryIndex: 2,
        }),
        entry("contribution", "a1", "two", { durationMs: 999, retryIndex: 0 }),
        entry("contribution", "a1", "three"),
      ],
    });
    const footers = [...document.querySelectorAll(".chat-bubble-footer")].map((f) => f.textContent);
    expect(footers).toEqual(["1.5s1,234 tokAttempt 3🔊", "999ms🔊", "🔊"]);
  });

  it("renders service text as text and keeps only hex colours", () => {
    const mallory = actor("m1", '<img src=x onerror="alert(1)">', { color: "red; background: url(x)" });
    show({
      config: config([mallory]),
      poolEntries: [entry("contribution", "m1", "<b>bold</b>\nsecond line")],
    });
    expect(document.querySelector("img, b")).toBeNull();
    expect(screen.getByText('<img src=x onerror="alert(1)">')).toBeTruthy();
    expect(document.querySelector(".chat-bubble-content")?.textContent).toBe("<b>bold</b>\nsecond line");
    expect((document.querySelector(".chat-bubble") as HTMLElement).style.getPropertyValue("--actor-color")).toBe(
      "#888",
    );
  });

  // Each shown field carries markup that would make an element if parsed as HTML.
  const markup = (field: string) => `<img src=x data-field="${field}" onerror="alert(1)"><b>${field}</b>`;
  it.each([
    ["session_event", ["content"]],
    ["moderator_directive", ["content"]],
    ["contribution", ["content", "name", "role", "unknown speaker"]],
    ["injection", ["content", "name", "unknown speaker"]],
    ["inquiry", ["content", "name", "unknown speaker"]],
    ["clarification", ["content", "name", "unknown speaker"]],
    ["offer_clarification", ["content", "name", "unknown speaker"]],
  ])("%s: every shown field is text", async (type, fields) => {
    const speaker = actor("m1", markup("name"), { role: markup("role") });
    const writer = actor("h1", markup("human"), { provider: "human" });
    await showSettled({
      config: config([speaker, writer]),
      poolEntries: [entry(type, "m1", markup("content")), entry(type, markup("unknown speaker"), "x")],
      sessionRunning: true,
      thinkingActorName: markup("thinking"),
    });
    expect(document.body.querySelector("img, b")).toBeNull();
    for (const field of [...fields, "human"]) expect(screen.getAllByText(markup(field)).length).toBeGreaterThan(0);
    expect(screen.getByRole("status").textContent).toBe(`...${markup("thinking")} is thinking`);
  });

  it.each([
    ["2026-12-14T18:30:12", /^Dec 14 \d{1,2}:30:12/],
    ["not a date", null],
    ["", null],
    [undefined, null],
  ])("time stamp %s", (timestamp, expected) => {
    show({ poolEntries: [entry("contribution", "a1", "x", { timestamp: timestamp as string })] });
    const time = document.querySelector(".chat-bubble-time");
    if (expected) expect(time?.textContent).toMatch(expected);
    else expect(time).toBeNull();
    expect(document.body.textContent).not.toContain("Invalid Date");
  });

  it("shows a long transcript in order, and a refresh that adds an entry renders only that one", () => {
    const pool = Array.from({ length: 120 }, (_, i) =>
      entry(i % 10 === 9 ? "round_evaluation" : "contribution", "a1", `c${i}`),
    );
    const { update } = show({ poolEntries: pool });
    const contents = () => [...document.querySelectorAll(".chat-bubble-content")].map((c) => c.textContent);
    const expected = pool.filter((e) => e.type === "contribution").map((e) => e.content);
    expect(contents()).toEqual(expected);
    // The service sends a whole new state: equal entries in new objects. Only the new one renders.
    // Each stamp formatted reads the cached formatters' format twice: date, then time.
    const timesFormatted = vi.spyOn(Intl.DateTimeFormat.prototype as unknown as { format: unknown }, "format", "get");
    update({ poolEntries: [...structuredClone(pool), entry("contribution", "a1", "new")] });
    expect(contents()).toEqual([...expected, "new"]);
    expect(timesFormatted).toHaveBeenCalledTimes(2);
    timesFormatted.mockRestore();
  });

  it("scrolls to the bottom whenever the pool grows, shown or not", () => {
    const pool = [entry("contribution", "a1", "first")];
    const { update } = show({ poolEntries: pool });
    const log = screen.getByRole("log");
    const scrolls: number[] = [];
    Object.defineProperty(log, "scrollHeight", { configurable: true, get: () => 480 });
    Object.defineProperty(log, "scrollTop", { configurable: true, get: () => 0, set: (v: number) => scrolls.push(v) });
    update({ poolEntries: [...pool] });
    expect(scrolls).toEqual([]);
    update({ poolEntries: [...pool, entry("round_evaluation", "a1", "hidden")] });
    expect(scrolls).toEqual([480]);
  });
});

describe("human input", () => {
  const running = { sessionRunning: true };

  it.each([
    ["the session is not running", { sessionRunning: false }],
    ["the only human is muted", { ...running, config: config([alice, { ...human, status: "muted" }]) }],
    ["the only human is deafened", { ...running, config: config([alice, { ...human, status: "deafened" }]) }],
    ["there is no human", { ...running, config: config([alice]) }],
    ["no handler is given", { ...running, onHumanSubmit: undefined }],
  ])("is absent when %s", async (_, props) => {
    await showSettled(props);
    expect(screen.queryByPlaceholderText("Type your contribution...")).toBeNull();
  });

  it.each([
    ["url(https://tracker.example/seen.png)", "rgb(136, 136, 136)"],
    ["red", "rgb(136, 136, 136)"],
    ["#E6C75D", "rgb(230, 199, 93)"],
  ])("paints the human's swatch from %s as %s", async (color, painted) => {
    await showSettled({ ...running, config: config([alice, { ...human, color }]) });
    expect((document.querySelector(".human-input-swatch") as HTMLElement).style.background).toBe(painted);
  });

  it("speaks for the first active human in seat order", async () => {
    const second = actor("h2", "Hugo", { provider: "human" });
    await showSettled({ ...running, config: config([{ ...human, status: "muted" }, alice, second]) });
    expect(document.querySelector(".human-input-label")?.textContent).toBe("Hugo");
  });

  it.each([
    ["Ctrl+Enter", { ctrlKey: true }, true],
    ["Cmd+Enter", { metaKey: true }, true],
    ["Enter alone", {}, false],
    ["Shift+Enter", { shiftKey: true }, false],
  ])("%s submits: %s", async (_, keys, submits) => {
    const { props } = await showSettled(running);
    const box = screen.getByPlaceholderText("Type your contribution...");
    fireEvent.change(box, { target: { value: "  my point \n" } });
    const notPrevented = fireEvent.keyDown(box, { key: "Enter", ...keys });
    if (submits) {
      expect(props.onHumanSubmit).toHaveBeenCalledWith("h1", "my point");
      expect(notPrevented).toBe(false); // no line break goes in
      expect((box as HTMLTextAreaElement).value).toBe("");
    } else {
      expect(props.onHumanSubmit).not.toHaveBeenCalled();
      expect(notPrevented).toBe(true);
    }
  });

  it("submits nothing but blanks, and disables Submit while the text is blank", async () => {
    const { props } = await showSettled(running);
    const box = screen.getByPlaceholderText("Type your contribution...");
    const submit = screen.getByRole("button", { name: "Submit" }) as HTMLButtonElement;
    expect(submit.disabled).toBe(true);
    fireEvent.change(box, { target: { value: "   " } });
    fireEvent.keyDown(box, { key: "Enter", ctrlKey: true });
    expect(submit.disabled).toBe(true);
    expect(props.onHumanSubmit).not.toHaveBeenCalled();
    fireEvent.change(box, { target: { value: "done" } });
    fireEvent.click(submit);
    expect(props.onHumanSubmit).toHaveBeenCalledWith("h1", "done");
  });

  it("puts a chosen moderator command in the box without submitting it", async () => {
    const { props } = await showSettled(running);
    const box = screen.getByPlaceholderText("Type your contribution...") as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: "half-typed" } });
    const toggle = screen.getByTitle("Moderator commands");
    fireEvent.click(toggle);
    const items = screen.getAllByRole("menuitem");
    expect(items.map((i) => [i.querySelector(".moderator-cmd-label")?.textContent, i.title])).toEqual([
      ["Status Report", "Current consensus & session state"],
      ["Focus Actors", "Redirect actors to objective"],
      ["Wrap Up", "Request final positions"],
      ["Silence VESK", "Disable content gate"],
      ["Restore VESK", "Re-enable content gate"],
    ]);
    fireEvent.click(screen.getByRole("menuitem", { name: /Silence VESK/ }));
    expect(box.value).toBe("/MODERATOR SILENCEVESK");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(props.onHumanSubmit).not.toHaveBeenCalled();
    // The "/" button closes an open menu too.
    fireEvent.click(toggle);
    fireEvent.click(toggle);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("keeps typed text while the input is away, and through new entries", async () => {
    const { update, props } = await showSettled(running);
    fireEvent.change(screen.getByPlaceholderText("Type your contribution..."), { target: { value: "draft" } });
    update({ sessionRunning: false });
    update({ sessionRunning: true, poolEntries: [entry("contribution", "a1", "new")] });
    expect((screen.getByPlaceholderText("Type your contribution...") as HTMLTextAreaElement).value).toBe("draft");
    expect(props.onHumanSubmit).not.toHaveBeenCalled();
  });
});

describe("read-aloud", () => {
  beforeEach(() => vi.useFakeTimers());

  const pool = () => [
    entry("contribution", "alice", "Alice speaks"),
    entry("session_event", "system", "Round 1 complete."),
    entry("contribution", "ghost", "Nobody's words"),
  ];

  it("reads an entry in its actor's voice, the others in the default one", () => {
    const { engine, voices } = installSpeech(4);
    show({ poolEntries: pool() });
    const buttons = screen.getAllByRole("button", { name: "Read aloud" });
    fireEvent.click(buttons[0]);
    fireEvent.click(buttons[1]);
    fireEvent.click(buttons[2]);
    // "Alice" hashes to 63350368: the first of four voices.
    expect(engine.spoken.map((u) => [u.text, u.voice])).toEqual([
      ["Alice speaks", voices[0]],
      ["Round 1 complete.", null],
      ["Nobody's words", null],
    ]);
  });

  it("stops the entry being read, and moves the mark to another entry", () => {
    const { engine } = installSpeech();
    show({ poolEntries: pool() });
    const [first, second] = screen.getAllByRole("button", { name: "Read aloud" });
    fireEvent.click(first);
    engine.speaking = true;
    expect(first.title).toBe("Stop");
    expect(first.textContent).toBe("⏹");
    expect(first.className).toBe("chat-speak-btn speaking");

    fireEvent.click(second);
    expect(engine.cancel).toHaveBeenCalledTimes(2);
    expect(first.title).toBe("Read aloud");
    expect(second.title).toBe("Stop");

    fireEvent.click(second);
    expect(engine.cancel).toHaveBeenCalledTimes(3);
    expect(engine.spoken).toHaveLength(2);
    expect(screen.queryByRole("button", { name: "Stop" })).toBeNull();
  });

  it("marks only the pressed entry when entries have no id", () => {
    installSpeech();
    const noId = { id: undefined } as unknown as Partial<PoolEntry>;
    show({ poolEntries: [entry("contribution", "alice", "one", noId), entry("contribution", "alice", "two", noId)] });
    fireEvent.click(screen.getAllByRole("button", { name: "Read aloud" })[1]);
    expect(screen.getAllByRole("button", { name: /Read aloud|Stop/ }).map((b) => b.title)).toEqual([
      "Read aloud",
      "Stop",
    ]);
  });

  it("clears the mark once the engine is neither speaking nor about to speak", () => {
    const { engine } = installSpeech();
    show({ poolEntries: pool() });
    fireEvent.click(screen.getAllByRole("button", { name: "Read aloud" })[0]);
    engine.pending = true;
    act(() => vi.advanceTimersByTime(300));
    expect(screen.getAllByRole("button", { name: "Stop" })).toHaveLength(1);
    engine.pending = false;
    engine.speaking = true;
    act(() => vi.advanceTimersByTime(900));
    expect(screen.getAllByRole("button", { name: "Stop" })).toHaveLength(1);
    engine.speaking = false;
    act(() => vi.advanceTimersByTime(300));
    expect(screen.queryByRole("button", { name: "Stop" })).toBeNull();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("falls silent when the transcript goes away", () => {
    const { engine } = installSpeech();
    const { unmount } = show({ poolEntries: pool() });
    fireEvent.click(screen.getAllByRole("button", { name: "Read aloud" })[0]);
    engine.speaking = true;
    const before = engine.cancel.mock.calls.length;
    unmount();
    expect(engine.cancel.mock.calls.length).toBe(before + 1);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("works where the web view has no speech engine", () => {
    show({ poolEntries: pool() });
    expect(() => fireEvent.click(screen.getAllByRole("button", { name: "Read aloud" })[0])).not.toThrow();
  });
});
