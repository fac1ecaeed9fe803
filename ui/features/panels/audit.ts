// Audit log texts: labels of the events, which records stay out of the list,
// and the certificate words that replace "VESK: NAME" in details.
import type { AuditRecord } from "../../lib/records";

export const auditEventLabels: ReadonlyMap<string, string> = new Map([
  ["session_start", "Session Started"],
  ["session_end", "Session Ended"],
  ["session_aborted", "Session Aborted"],
  ["actor_join", "Joined"],
  ["turn_advance", "Turn"],
  ["contribution_submitted", "Submitted"],
  ["vesk_pass", "Content verified"],
  ["vesk_fail", "Revision requested"],
  ["vesk_bypassed", "Check bypassed"],
  ["vesk_error", "Check unavailable"],
  ["mpg_flag", "MPG Flag"],
  ["injection_posted", "Injection"],
  ["retry_attempt", "Retry"],
  ["retry_ceiling_hit", "Retry Ceiling"],
  ["auto_mute", "Auto-Muted"],
  ["status_change", "Status Change"],
  ["visibility_mode_change", "Visibility"],
  ["room_profile_applied", "Room Profile"],
  ["moderator_directive", "Moderator"],
  ["moderator_intervention", "Intervention"],
  ["room_violation", "Violation"],
  ["success_criteria_met", "Criteria Met"],
  ["provider_retry", "Provider Retry"],
  ["convergence_update", "Quality Check"],
  ["consensus_vote", "Consensus Vote"],
  ["consensus_ineligible", "Ineligible Vote"],
]);

export function auditLabel(event: unknown): string {
  const key = typeof event === "string" ? event : "";
  return auditEventLabels.get(key) ?? key;
}

const CERTIFICATE_WORDS: ReadonlyMap<string, string> = new Map([
  ["FIXED_POINT", "Verified"],
  ["CIP_STAG", "Review"],
  ["TIMEOUT_FLAG", "Timeout"],
  ["FORENSIC_IDK", "Unverified"],
  ["PENDING", "Pending"],
]);

const VESK_MENTION = /\bVESK:\s*([A-Za-z][A-Za-z0-9_]*)\b/gi;

export function rewriteVeskDetail(detail: string): string {
  return detail.replace(
    VESK_MENTION,
    (_, name: string) => CERTIFICATE_WORDS.get(name.toUpperCase()) ?? "Quality check",
  );
}

/** Convergence bookkeeping that the list leaves out; it still counts and feeds the scoreboard. */
export function isHiddenAuditRecord(record: AuditRecord): boolean {
  if (record?.event !== "convergence_update" || typeof record.detail !== "string") return false;
  const d = record.detail;
  return d.startsWith("CBRP:") || d === "Convergence metrics updated." || d.startsWith("Skipping convergence");
}
