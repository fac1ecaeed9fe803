// The dialog's working values: where they start, what an opening copies again,
// and the configuration that an accepted save builds from them.
import { type Actor, type InquiryMode, type SessionConfig, sessionDefaults } from "../../lib/session-config";

export const DEFAULT_CONSENSUS = 0.65;
export const DEFAULT_CONFLICT_CEILING = 0.3;

export interface WorkingValues {
  statement: string;
  criteria: string[];
  actors: Actor[];
  turnDelayMs: number;
  maxInjectionRetries: number;
  convergenceRatioThreshold: number;
  conflictCeilingRatio: number;
  minRoundsBeforeConsensus: number;
  maxRounds: number;
  requireHumanTermination: boolean;
  robertsRulesEnabled: boolean;
  customGroundRules: string[];
  inquiryMode: InquiryMode;
  maxInquiriesPerTurn: number;
}

export function clampRetries(value: number): number {
  if (!Number.isFinite(value)) return 1;
  return Math.min(3, Math.max(1, value));
}

export function initialWorking(base: SessionConfig): WorkingValues {
  return {
    statement: base.objective?.statement ?? "",
    criteria: [...(base.objective?.successCriteria ?? [])],
    actors: [...(base.actors ?? [])],
    turnDelayMs: base.turnDelayMs,
    maxInjectionRetries: clampRetries(base.maxInjectionRetries),
    convergenceRatioThreshold: DEFAULT_CONSENSUS,
    conflictCeilingRatio: DEFAULT_CONFLICT_CEILING,
    minRoundsBeforeConsensus: base.minRoundsBeforeConsensus ?? sessionDefaults.minRoundsBeforeConsensus,
    maxRounds: base.maxRounds ?? sessionDefaults.maxRounds,
    requireHumanTermination: base.requireHumanTermination,
    robertsRulesEnabled: base.robertsRulesEnabled,
    customGroundRules: [...(base.customGroundRules ?? [])],
    inquiryMode: base.inquiryMode ?? "none",
    maxInquiriesPerTurn: base.maxInquiriesPerTurn ?? sessionDefaults.maxInquiriesPerTurn,
  };
}

// What each opening copies from the shell's configuration itself. The two
// ratios always open at their defaults, and a stored retries value is shown as
// it is, even out of range.
export function reapplyInitialConfig(working: WorkingValues, initial: SessionConfig): WorkingValues {
  return {
    ...working,
    statement: initial.objective?.statement ?? "",
    criteria: [...(initial.objective?.successCriteria ?? [])],
    actors: [...(initial.actors ?? [])],
    turnDelayMs: initial.turnDelayMs,
    maxInjectionRetries: initial.maxInjectionRetries,
    convergenceRatioThreshold: DEFAULT_CONSENSUS,
    conflictCeilingRatio: DEFAULT_CONFLICT_CEILING,
    requireHumanTermination: initial.requireHumanTermination,
    robertsRulesEnabled: initial.robertsRulesEnabled,
    customGroundRules: [...(initial.customGroundRules ?? [])],
    inquiryMode: initial.inquiryMode ?? "none",
    maxInquiriesPerTurn: initial.maxInquiriesPerTurn ?? sessionDefaults.maxInquiriesPerTurn,
  };
}

/** The accepted configuration, per-actor keys included; keys the dialog does not edit come from the base. */
export function buildSessionConfig(base: SessionConfig, w: WorkingValues, now: number): SessionConfig {
  return {
    ...base,
    sessionId: base.sessionId || `session-${now}`,
    objective: {
      id: base.objective?.id || `obj-${now}`,
      statement: w.statement,
      successCriteria: [...w.criteria],
      isMet: false,
    },
    actors: [...w.actors],
    turnDelayMs: w.turnDelayMs,
    evaluationN: 1,
    maxInjectionRetries: clampRetries(w.maxInjectionRetries),
    minRoundsBeforeConsensus: w.minRoundsBeforeConsensus,
    maxRounds: w.maxRounds,
    convergenceRatioThreshold: w.convergenceRatioThreshold,
    conflictCeilingRatio: w.conflictCeilingRatio,
    requireHumanTermination: w.requireHumanTermination,
    robertsRulesEnabled: w.robertsRulesEnabled,
    robertsRulesEmbedded: base.robertsRulesEmbedded,
    customGroundRules: [...w.customGroundRules],
    inquiryMode: w.inquiryMode,
    maxInquiriesPerTurn: w.maxInquiriesPerTurn,
  };
}

/** The number of governance rules in effect that the Ground Rules summary counts. */
export function rulesInEffect(robertsRulesEnabled: boolean, customRules: number): number {
  return (robertsRulesEnabled ? 6 : 5) + 6 + 3 + customRules;
}

/** A number field's text as stored: an emptied field is 0. */
export function numberFromField(text: string): number {
  const n = Number(text);
  return text.trim() === "" || Number.isNaN(n) ? 0 : n;
}
