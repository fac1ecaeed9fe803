import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { GateDisplay } from "../../lib/records";
import type { Objective } from "../../lib/session-config";
import { ObjectiveBar } from "./ObjectiveBar";

afterEach(cleanup);

const objective: Objective = {
  id: "o",
  statement: "Agree on <b>one</b> plan",
  successCriteria: ["First criterion stands here", "Second criterion stands here"],
  isMet: false,
};
const gate: GateDisplay = {
  allActorsSignaled: true,
  allSignalsEligible: false,
  confidenceAboveThreshold: false,
  confidenceAboveFloor: true,
  aggregateConfidence: 0.5,
  convergenceSignal: "converging",
  convergenceScore: 0.735,
  projectedOutcome: "NOT_MET",
};

describe("ObjectiveBar", () => {
  it("shows the statement, the five pills and the theme", () => {
    render(<ObjectiveBar gate={gate} objective={objective} chatTheme="almost-dark" onThemeChange={vi.fn()} />);
    expect(screen.getByTitle("Click to expand/collapse").textContent).toBe("▶Objective: Agree on <b>one</b> plan");
    const pills = [...document.querySelectorAll(".termination-gate .gate-pill")] as HTMLElement[];
    expect(pills.map((p) => [p.textContent, p.className, p.title])).toEqual([
      ["CONS", "gate-pill gate-met", "Consensus: unanimous"],
      ["ELIG", "gate-pill gate-unmet", "Eligibility: pending"],
      ["CONF", "gate-pill gate-partial", "Confidence: 50%"],
      ["AGR:74", "gate-pill", "Agreement: 74%"],
      ["NOT_MET", "gate-pill gate-unmet", "Projected outcome: NOT_MET"],
    ]);
    expect(pills[3].style.background).toBe("rgb(51, 181, 63)");
    expect(pills[3].style.color).toBe("rgb(255, 255, 255)");
    expect((screen.getByTitle("Chat area theme") as HTMLSelectElement).value).toBe("almost-dark");
  });

  it("shows no pills without a gate, and says when there is no objective", () => {
    render(<ObjectiveBar gate={null} chatTheme="dark" onThemeChange={vi.fn()} />);
    expect(document.querySelector(".termination-gate")).toBeNull();
    expect(screen.getByText("No objective set")).toBeTruthy();
    fireEvent.click(screen.getByTitle("Click to expand/collapse"));
    expect(document.querySelector(".objective-expanded")).toBeNull();
    expect(screen.getByRole("combobox", { name: "Chat area theme" })).toBeTruthy();
  });

  it("shows an empty statement as empty", () => {
    render(
      <ObjectiveBar gate={null} objective={{ ...objective, statement: "" }} chatTheme="dark" onThemeChange={vi.fn()} />,
    );
    expect(document.querySelector(".objective-text")?.textContent).toBe("");
  });

  it("expands to the whole statement and the numbered criteria, and folds again", () => {
    render(<ObjectiveBar gate={null} objective={objective} chatTheme="dark" onThemeChange={vi.fn()} />);
    const toggle = screen.getByTitle("Click to expand/collapse");
    fireEvent.click(toggle);
    expect(toggle.getAttribute("aria-expanded")).toBe("true");
    expect(document.querySelector(".objective-chevron")?.textContent).toBe("▼");
    expect(screen.getByText("Success Criteria:")).toBeTruthy();
    expect(screen.getAllByRole("listitem").map((li) => li.textContent)).toEqual(objective.successCriteria);
    fireEvent.click(toggle);
    expect(screen.queryByText("Success Criteria:")).toBeNull();
  });

  it("leaves out the criteria block when there are none", () => {
    render(
      <ObjectiveBar
        gate={null}
        objective={{ ...objective, successCriteria: [] }}
        chatTheme="dark"
        onThemeChange={vi.fn()}
      />,
    );
    fireEvent.click(screen.getByTitle("Click to expand/collapse"));
    expect(document.querySelector(".objective-full-text")?.textContent).toBe(objective.statement);
    expect(screen.queryByText("Success Criteria:")).toBeNull();
  });

  it("offers the three themes and reports a choice", () => {
    const onThemeChange = vi.fn();
    render(<ObjectiveBar gate={null} chatTheme="dark" onThemeChange={onThemeChange} />);
    const select = screen.getByTitle("Chat area theme") as HTMLSelectElement;
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([
      ["light", "Light"],
      ["almost-dark", "Almost Dark"],
      ["dark", "Dark"],
    ]);
    fireEvent.change(select, { target: { value: "light" } });
    expect(onThemeChange).toHaveBeenCalledWith("light");
  });
});
