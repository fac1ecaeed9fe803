import { describe, expect, it } from "vitest";
import type { AuditRecord } from "../../lib/records";
import { auditEventLabels, auditLabel, isHiddenAuditRecord, rewriteVeskDetail } from "./audit";

describe("audit labels", () => {
  it("labels all 26 known events", () => {
    expect(auditEventLabels.size).toBe(26);
    expect(auditLabel("convergence_update")).toBe("Quality Check");
    expect(auditLabel("vesk_fail")).toBe("Revision requested");
  });

  it.each(["brand_new_event", "__proto__", "constructor", "toString"])(
    "shows the unknown key %s as written",
    (event) => {
      expect(auditLabel(event)).toBe(event);
    },
  );
});

describe("rewriteVeskDetail", () => {
  it.each([
    ["VESK: FIXED_POINT after 2 retries", "Verified after 2 retries"],
    ["vesk: cip_stag", "Review"],
    ["VESK:TIMEOUT_FLAG", "Timeout"],
    ["VESK:   FORENSIC_IDK.", "Unverified."],
    ["VESK: PENDING", "Pending"],
    ["VESK: SOMETHING_NEW", "Quality check"],
    ["VESK: __proto__", "VESK: __proto__"], // a name starts with a letter
    ["VESK: constructor", "Quality check"],
    ["first VESK: FIXED_POINT, then VESK: CIP_STAG", "first Verified, then Review"],
    ["NOVESK: FIXED_POINT", "NOVESK: FIXED_POINT"], // no word boundary before VESK
    ["VESK: bypassed", "Quality check"],
    ["no certificate here", "no certificate here"],
    ["VESK: 42", "VESK: 42"],
  ])("%s → %s", (detail, shown) => expect(rewriteVeskDetail(detail)).toBe(shown));
});

describe("hidden records", () => {
  const record = (event: string, detail: unknown): AuditRecord => ({ timestamp: "", event, detail }) as AuditRecord;

  it.each([
    ["convergence_update", "CBRP: score=0.40", true],
    ["convergence_update", "Convergence metrics updated.", true],
    ["convergence_update", "Skipping convergence: too few voices", true],
    ["convergence_update", "Convergence metrics updated", false],
    ["convergence_update", "Quality check passed", false],
    ["convergence_update", undefined, false],
    ["consensus_vote", "CBRP: score=0.40", false],
  ])("%s %s → %s", (event, detail, hidden) => expect(isHiddenAuditRecord(record(event, detail))).toBe(hidden));
});
