import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { AuditRecord } from "../../lib/records";
import { AuditLog } from "./AuditLog";

afterEach(cleanup);

const record = (event: string, detail: string, timestamp = "2026-12-14T18:30:12"): AuditRecord => ({
  timestamp,
  event,
  detail,
});

describe("AuditLog", () => {
  it("says there are no events, and collapses when it can", () => {
    const onCollapse = vi.fn();
    render(<AuditLog onCollapse={onCollapse} />);
    expect(screen.getByRole("heading", { name: "Audit Log" })).toBeTruthy();
    expect(document.querySelector(".audit-log-count")?.textContent).toBe("0");
    expect(screen.getByText("No events yet.")).toBeTruthy();
    const collapse = screen.getByRole("button", { name: "Collapse" });
    expect(collapse.textContent).toBe("−");
    fireEvent.click(collapse);
    expect(onCollapse).toHaveBeenCalledTimes(1);
  });

  it("has no collapse button without a handler", () => {
    render(<AuditLog records={[]} />);
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("lists labelled, rewritten records and counts the hidden ones too", () => {
    render(
      <AuditLog
        records={[
          record("session_start", "Objective <i>x</i>"),
          record("convergence_update", "CBRP: score=0.5"),
          record("vesk_pass", "VESK: FIXED_POINT after 2 retries"),
          record("convergence_update", "vesk: cip_stag"),
          record("new_kind", "VESK: SOMETHING_NEW", "garbage"),
        ]}
      />,
    );
    expect(document.querySelector(".audit-log-count")?.textContent).toBe("5");
    const rows = [...document.querySelectorAll(".audit-record")];
    expect(rows.map((r) => r.querySelector(".audit-record-top")?.textContent)).toEqual([
      "Session Started — Objective <i>x</i>",
      "Content verified — Verified after 2 retries",
      "Quality Check — Review",
      "new_kind — Quality check",
    ]);
    expect(rows[0].querySelector(".audit-time")?.textContent).toMatch(/^Dec 14 \d{1,2}:30:12/);
    expect(rows[3].querySelector(".audit-time")).toBeNull();
    expect(document.querySelector("i")).toBeNull();
  });

  it("shows an empty list without the empty text when every record is hidden", () => {
    render(<AuditLog records={[record("convergence_update", "Convergence metrics updated.")]} />);
    expect(document.querySelector(".audit-log-count")?.textContent).toBe("1");
    expect(document.querySelectorAll(".audit-record")).toHaveLength(0);
    expect(screen.queryByText("No events yet.")).toBeNull();
  });

  it("lists a long log in order, and a refresh renders only the new row", () => {
    const many = Array.from({ length: 130 }, (_, i) => record("turn_advance", `t${i}`));
    const { rerender } = render(<AuditLog records={many} />);
    const details = () => [...document.querySelectorAll(".audit-detail")].map((d) => d.textContent);
    expect(details()).toEqual(many.map((r) => r.detail));
    // Each stamp formatted reads the cached formatters' format twice: date, then time.
    const timesFormatted = vi.spyOn(Intl.DateTimeFormat.prototype as unknown as { format: unknown }, "format", "get");
    rerender(<AuditLog records={[...structuredClone(many), record("session_end", "done")]} />);
    expect(details()).toEqual([...many.map((r) => r.detail), "done"]);
    expect(timesFormatted).toHaveBeenCalledTimes(2);
    timesFormatted.mockRestore();
  });

  it("scrolls to the bottom when the number of records changes", () => {
    const first = [record("session_start", "go")];
    const { rerender } = render(<AuditLog records={first} />);
    const log = screen.getByRole("log");
    const scrolls: number[] = [];
    Object.defineProperty(log, "scrollHeight", { configurable: true, get: () => 300 });
    Object.defineProperty(log, "scrollTop", { configurable: true, get: () => 0, set: (v: number) => scrolls.push(v) });
    rerender(<AuditLog records={[...first]} />);
    expect(scrolls).toEqual([]);
    rerender(<AuditLog records={[...first, record("convergence_update", "CBRP: score=1")]} />);
    expect(scrolls).toEqual([300]);
  });
});
