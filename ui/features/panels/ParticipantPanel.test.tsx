import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { AuditRecord, PoolEntry } from "../../lib/records";
import { normalizeActor, type Actor, type ActorDraft } from "../../lib/session-config";
import { ParticipantPanel, type ParticipantPanelProps } from "./ParticipantPanel";

const actor = (id: string, name: string, role: string, extra: ActorDraft = {}): Actor =>
  normalizeActor({ name, role, model: "gpt-4o", color: "#336699", ...extra }, id);
const mod = actor("mod", "Mo", "moderator");
const ann = actor("ann", "Ann", "deliberator");
const ben = actor("ben", "Ben", "critic", { status: "muted", color: "javascript:alert(1)" });

const contribution = (actorId: string, total: number): PoolEntry =>
  ({
    id: `${actorId}${total}`,
    type: "contribution",
    actorId,
    content: "",
    timestamp: "2026-12-14T10:00:00Z",
    tokenCount: { prompt: 0, completion: 0, total },
  }) as PoolEntry;

function show(props: Partial<ParticipantPanelProps> = {}) {
  const all: ParticipantPanelProps = {
    actors: [mod, ann, ben],
    activeActorId: null,
    onStatusChange: vi.fn(),
    collapsed: false,
    onToggleCollapsed: vi.fn(),
    poolEntries: [],
    auditLog: [],
    currentRound: 0,
    maxRounds: 15,
    thinkingActorName: null,
    ...props,
  };
  const view = render(<ParticipantPanel {...all} />);
  return {
    ...view,
    props: all,
    update: (more: Partial<ParticipantPanelProps>) => view.rerender(<ParticipantPanel {...all} {...more} />),
  };
}

// The scoreboard's code loads when a session first shows it; loaded here once,
// a rendering that shows it settles within one act.
beforeAll(() => import("./Scoreboard"));
const showSettled = async (props: Partial<ParticipantPanelProps>) => {
  let shown!: ReturnType<typeof show>;
  await act(async () => {
    shown = show(props);
  });
  return shown;
};

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("ParticipantPanel", () => {
  it("renders nothing without actors", () => {
    const { container } = show({ actors: [] });
    expect(container.childNodes).toHaveLength(0);
  });

  it("lists every actor with role, status and the on-deck marker", () => {
    show({ activeActorId: "ann" });
    const items = screen.getAllByRole("listitem");
    expect(items.map((li) => li.querySelector(".participant-name")?.textContent)).toEqual([
      "Mo : moderator",
      "●Ann : deliberator",
      "Ben : critic",
    ]);
    expect(items[1].className).toBe("participant-item participant-on-deck");
    expect(within(items[1]).getByTitle("On deck")).toBeTruthy();
    expect((items[2].querySelector(".participant-item-header") as HTMLElement).style.borderLeftColor).toBe(
      "rgb(136, 136, 136)",
    );
    const select = screen.getByRole("combobox", { name: "Status of Ben" }) as HTMLSelectElement;
    expect(select.title).toBe("Current state for this session");
    expect(select.value).toBe("muted");
    expect([...select.options].map((o) => o.value)).toEqual(["active", "muted", "deafened"]);
  });

  it("reports a status change and the toggle", () => {
    const { props } = show();
    fireEvent.change(screen.getByRole("combobox", { name: "Status of Ann" }), { target: { value: "deafened" } });
    expect(props.onStatusChange).toHaveBeenCalledWith("ann", "deafened");
    const toggle = screen.getByRole("button", { name: /Participants/ });
    expect(toggle.title).toBe("Hide participants");
    expect(toggle.getAttribute("aria-expanded")).toBe("true");
    fireEvent.click(toggle);
    expect(props.onToggleCollapsed).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["running", "R3/15 | 2 contrib | 1.5K tok"],
    ["paused", null],
  ])("collapsed while %s shows only the toggle and the summary", (sessionStatus, summary) => {
    const { container } = show({
      collapsed: true,
      sessionStatus,
      currentRound: 3,
      poolEntries: [contribution("ann", 1000), contribution("mod", 500)],
    });
    const aside = container.firstElementChild as HTMLElement;
    expect(aside.className).toBe("participant-panel participant-panel-collapsed");
    expect(screen.getByRole("button", { name: /Participants/ }).title).toBe("Show participants");
    expect(screen.queryByRole("list")).toBeNull();
    expect(container.querySelector(".participant-panel-summary")?.textContent ?? null).toBe(summary);
  });

  it.each([undefined, "idle"])("shows no scoreboard while the status is %s", (sessionStatus) => {
    show({ sessionStatus });
    expect(screen.queryByRole("region", { name: "Scoreboard" })).toBeNull();
  });

  it("shows the scoreboard with totals, rows and the generating line", async () => {
    const audit = [
      { timestamp: "", event: "vesk_fail", detail: "", actorId: "ben" },
      { timestamp: "", event: "consensus_vote", detail: "confidence: 0.5", actorId: "ann" },
      { timestamp: "", event: "consensus_vote", detail: "confidence: 1", actorId: "ben" },
      { timestamp: "", event: "convergence_update", detail: "CBRP: score=0.4 bias=true", actorId: "ann" },
    ] as AuditRecord[];
    await showSettled({
      sessionStatus: "paused",
      currentRound: 2,
      maxRounds: 6,
      poolEntries: [contribution("ann", 2000), contribution("mod", 100)],
      auditLog: audit,
      thinkingActorName: "Ann",
    });
    const board = screen.getByRole("region", { name: "Scoreboard" });
    const lines = [...board.querySelectorAll(".scoreboard-line")].map((l) => l.textContent);
    expect(lines).toEqual([
      "Contributions2",
      "VESK / MPG Flags1 / 0",
      "Injections0",
      "Consensus75% (2/2)",
      "Tokens2.1K ~$0.01",
    ]);
    expect(board.querySelector(".scoreboard-round")?.textContent).toBe("Round 2 of 6"); // no clock unless running
    expect(within(board).getByText("● Ann generating...")).toBeTruthy();
    const rows = [...board.querySelectorAll(".scoreboard-row")];
    expect(rows.map((r) => r.textContent)).toEqual(["Ann2.0K0F50%", "Ben01F100%"]);
    expect(within(board).getByTitle("CBRP: 40% — bias detected")).toBeTruthy();
    expect(within(board).getByTitle("Consensus: 100%").style.color).toBe("rgb(0, 200, 150)");

    fireEvent.click(within(board).getByRole("button", { name: /Scoreboard/ }));
    expect(board.querySelector(".scoreboard-body")).toBeNull();
  });

  it("runs the clock only while the session runs, and keeps its last value", async () => {
    vi.useFakeTimers({ now: new Date("2026-12-14T10:01:05Z") });
    const { update } = await showSettled({ sessionStatus: "running", sessionStartTime: "2026-12-14T10:00:00Z" });
    const round = () => document.querySelector(".scoreboard-round")?.textContent;
    expect(round()).toBe("Round 0 of 15⏱ 01:05");
    act(() => vi.advanceTimersByTime(2000));
    expect(round()).toBe("Round 0 of 15⏱ 01:07");
    update({ sessionStatus: "paused" });
    act(() => vi.advanceTimersByTime(5000));
    expect(vi.getTimerCount()).toBe(0);
    update({ sessionStatus: "running" });
    expect(round()).toBe("Round 0 of 15⏱ 01:12"); // paused time counts
  });

  it("shows 00:00 for a start later than the local clock", async () => {
    vi.useFakeTimers({ now: new Date("2026-12-14T10:00:00Z") });
    await showSettled({ sessionStatus: "running", sessionStartTime: "2026-12-14T10:05:00Z" });
    expect(document.querySelector(".scoreboard-round")?.textContent).toBe("Round 0 of 15⏱ 00:00");
  });
});
