// Answers of the hosted deliberation service. They are kept as received (the
// JSON export writes them whole); the read* functions apply the defaults at
// the place where a key is read. Nothing here trusts the shape of an answer.
import { ownValue } from "./own";

export type Json = Record<string, unknown>;

export interface ChatMessage {
  role: string;
  content: string;
}

export interface LlmContext {
  systemPrompt: string;
  messages: ChatMessage[];
}

export interface TokenCount {
  prompt: number;
  completion: number;
  total: number;
}

export interface PoolEntry {
  id: string;
  type: string;
  actorId: string;
  content: string;
  timestamp: string;
  veskResult?: { certificate: string };
  durationMs?: number;
  tokenCount?: TokenCount;
  retryIndex?: number;
  [key: string]: unknown;
}

export interface AuditRecord {
  timestamp: string;
  event: string;
  detail: string;
  actorId?: string;
  [key: string]: unknown;
}

export interface GateDisplay {
  allActorsSignaled: boolean;
  allSignalsEligible: boolean;
  confidenceAboveThreshold: boolean;
  confidenceAboveFloor: boolean;
  aggregateConfidence: number | null;
  convergenceSignal: string;
  convergenceScore: number;
  projectedOutcome: string;
}

export interface ModeratorPanel {
  visible: boolean;
  type: string;
  buttons: string[];
}

// The exports print these as the service sent them: a number as its text.
export interface SessionSummary {
  sessionId?: string;
  objective?: { statement: string; met: boolean };
  outcome: string;
  roundsCompleted?: string;
  participants: { id: string; name: string; role: string }[];
  pool: PoolEntry[];
}

export type SessionStatus = "idle" | "running" | "paused" | "ended";

/** The session state as the service sent it. */
export type ClientState = Json;

export interface ClientStateView {
  sessionId?: string;
  status: string;
  currentTurn?: { actorName: string };
  currentRound: number;
  maxRounds: number;
  pool: PoolEntry[];
  auditLog: AuditRecord[];
  gateDisplay: GateDisplay | null;
  moderatorPanel?: ModeratorPanel;
  summary?: SessionSummary;
}

const str = (record: unknown, key: string): string | undefined => {
  const value = ownValue(record, key);
  return typeof value === "string" ? value : undefined;
};
const num = (record: unknown, key: string): number | undefined => {
  const value = ownValue(record, key);
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
};
// A string, or a number as its text; anything else has no text.
const printed = (record: unknown, key: string): string | undefined => {
  const value = ownValue(record, key);
  return typeof value === "number" ? String(value) : typeof value === "string" ? value : undefined;
};
// A boolean that is missing counts as false.
const flag = (record: unknown, key: string): boolean => ownValue(record, key) === true;
const isRecord = (value: unknown): value is Json =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const object = (record: unknown, key: string): Json | undefined => {
  const value = ownValue(record, key);
  return isRecord(value) ? value : undefined;
};

/**
 * The list of records under `key`: entries that are not objects (null, numbers,
 * text, lists) are skipped, so no view ever reads a key of one. Every list of
 * the service's records goes through here. A list without such entries is
 * handed back as received, which keeps its identity across readings.
 */
export function recordList<T>(record: unknown, key: string): T[] {
  const value = ownValue(record, key);
  if (!Array.isArray(value)) return [];
  return (value.every(isRecord) ? value : value.filter(isRecord)) as T[];
}

function readContext(record: unknown, key: string): LlmContext | undefined {
  const context = object(record, key);
  if (!context) return undefined;
  // Handed to the provider command unchanged.
  return context as unknown as LlmContext;
}

const DEFAULT_PROVIDER = "openai";
const DEFAULT_MODEL = "gpt-4o";

export function readSummary(summary: unknown): SessionSummary {
  const objective = object(summary, "objective");
  return {
    sessionId: printed(summary, "sessionId"),
    objective: objective ? { statement: str(objective, "statement") ?? "", met: flag(objective, "met") } : undefined,
    outcome: printed(summary, "outcome") ?? "N/A",
    roundsCompleted: printed(summary, "roundsCompleted"),
    participants: recordList(summary, "participants"),
    pool: recordList(summary, "pool"),
  };
}

function readGate(state: unknown): GateDisplay | null {
  const gate = object(state, "gateDisplay");
  if (!gate) return null;
  const confidence = num(gate, "aggregateConfidence");
  return {
    allActorsSignaled: flag(gate, "allActorsSignaled"),
    allSignalsEligible: flag(gate, "allSignalsEligible"),
    confidenceAboveThreshold: flag(gate, "confidenceAboveThreshold"),
    confidenceAboveFloor: flag(gate, "confidenceAboveFloor"),
    aggregateConfidence: confidence ?? null,
    // No signal is not the signal "unknown": its pill has no background.
    convergenceSignal: str(gate, "convergenceSignal") ?? "",
    convergenceScore: num(gate, "convergenceScore") ?? 0,
    projectedOutcome: str(gate, "projectedOutcome") ?? "",
  };
}

function readModeratorPanel(state: unknown): ModeratorPanel | undefined {
  const panel = object(state, "moderatorPanel");
  if (!panel) return undefined;
  const buttons = ownValue(panel, "buttons");
  return {
    visible: flag(panel, "visible"),
    type: str(panel, "type") ?? "",
    buttons: Array.isArray(buttons) ? buttons.filter((b): b is string => typeof b === "string") : [],
  };
}

/** The session state with its defaults; `configMaxRounds` is the configuration's round limit, if any. */
export function readClientState(state: unknown, configMaxRounds?: number): ClientStateView {
  const turn = object(state, "currentTurn");
  const summary = object(state, "summary");
  return {
    sessionId: str(state, "sessionId"),
    status: str(state, "status") ?? "idle",
    currentTurn: turn ? { actorName: str(turn, "actorName") ?? "" } : undefined,
    currentRound: num(state, "currentRound") ?? 0,
    maxRounds: num(state, "maxRounds") ?? configMaxRounds ?? 15,
    pool: recordList(state, "pool"),
    auditLog: recordList(state, "auditLog"),
    gateDisplay: readGate(state),
    moderatorPanel: readModeratorPanel(state),
    summary: summary ? readSummary(summary) : undefined,
  };
}

export interface NextTurn {
  done: boolean;
  reason: string;
  isHuman: boolean;
  actorId?: string;
  actorName?: string;
  actorProvider: string;
  actorModel: string;
  context?: LlmContext;
}

// The provider call that an answer asks for: who answers, with which model, on what prompt.
function readCall(answer: unknown): { actorProvider: string; actorModel: string; context?: LlmContext } {
  return {
    actorProvider: str(answer, "actorProvider") ?? DEFAULT_PROVIDER,
    actorModel: str(answer, "actorModel") ?? DEFAULT_MODEL,
    context: readContext(answer, "context"),
  };
}

export function readNextTurn(answer: unknown): NextTurn {
  return {
    done: flag(answer, "done"),
    reason: str(answer, "reason") ?? "max_rounds",
    isHuman: flag(answer, "isHuman"),
    actorId: str(answer, "actorId"),
    actorName: str(answer, "actorName"),
    ...readCall(answer),
  };
}

export interface Inquiry {
  targetActorId: string;
  question: string;
}

export interface Evaluation {
  passed: boolean;
  injection: boolean;
  finding: string;
  inquiries: Inquiry[];
  roundSynthesisNeeded: boolean;
  roundSynthesisContext?: LlmContext;
  roundSynthesisActorProvider: string;
  roundSynthesisActorModel: string;
  roundSynthesisRound: number;
  sessionEnded: boolean;
  convergenceInfrastructureDegraded: boolean;
}

export function readEvaluation(answer: unknown): Evaluation {
  return {
    passed: flag(answer, "passed"),
    injection: flag(answer, "injection"),
    finding: str(answer, "finding") ?? "retrying...",
    inquiries: recordList(answer, "inquiries"),
    roundSynthesisNeeded: flag(answer, "roundSynthesisNeeded"),
    roundSynthesisContext: readContext(answer, "roundSynthesisContext"),
    roundSynthesisActorProvider: str(answer, "roundSynthesisActorProvider") ?? DEFAULT_PROVIDER,
    roundSynthesisActorModel: str(answer, "roundSynthesisActorModel") ?? DEFAULT_MODEL,
    roundSynthesisRound: num(answer, "roundSynthesisRound") ?? 1,
    sessionEnded: flag(answer, "sessionEnded"),
    convergenceInfrastructureDegraded: flag(answer, "convergenceInfrastructureDegraded"),
  };
}

export function readRoundSynthesis(answer: unknown): { sessionEnded: boolean } {
  return { sessionEnded: flag(answer, "sessionEnded") };
}

export interface EndSession {
  closingSynthesisNeeded: boolean;
  closingSynthesisContext?: LlmContext;
  closingSynthesisActorProvider: string;
  closingSynthesisActorModel: string;
  reason: string;
}

export function readEndSession(answer: unknown): EndSession {
  return {
    closingSynthesisNeeded: flag(answer, "closingSynthesisNeeded"),
    closingSynthesisContext: readContext(answer, "closingSynthesisContext"),
    closingSynthesisActorProvider: str(answer, "closingSynthesisActorProvider") ?? DEFAULT_PROVIDER,
    closingSynthesisActorModel: str(answer, "closingSynthesisActorModel") ?? DEFAULT_MODEL,
    reason: str(answer, "reason") ?? "human_termination",
  };
}

export interface ProviderFailure {
  sessionPaused: boolean;
  sessionEnded: boolean;
  actorEjected: boolean;
  actorName?: string;
  failureCount?: number;
  maxFailures?: number;
}

export function readProviderFailure(answer: unknown): ProviderFailure {
  return {
    sessionPaused: flag(answer, "sessionPaused"),
    sessionEnded: flag(answer, "sessionEnded"),
    actorEjected: flag(answer, "actorEjected"),
    actorName: str(answer, "actorName"),
    failureCount: num(answer, "failureCount"),
    maxFailures: num(answer, "maxFailures"),
  };
}

export interface ModeratorCommandResult {
  synthesisNeeded: boolean;
  synthesisContext?: LlmContext;
  synthesisActorProvider: string;
  synthesisActorModel: string;
  synthesisActorId: string;
}

/** `commandActorId` is the human who gave the command: the default poster of the synthesis. */
export function readModeratorCommand(answer: unknown, commandActorId: string): ModeratorCommandResult {
  return {
    synthesisNeeded: flag(answer, "synthesisNeeded"),
    synthesisContext: readContext(answer, "synthesisContext"),
    synthesisActorProvider: str(answer, "synthesisActorProvider") ?? DEFAULT_PROVIDER,
    synthesisActorModel: str(answer, "synthesisActorModel") ?? DEFAULT_MODEL,
    synthesisActorId: str(answer, "synthesisActorId") ?? commandActorId,
  };
}

export interface ClarificationContext {
  actorProvider: string;
  actorModel: string;
  context?: LlmContext;
}

export function readClarificationContext(answer: unknown): ClarificationContext {
  return {
    ...readCall(answer),
  };
}

export interface SessionListItem {
  id: string;
  status: string;
  createdAt: string;
  updatedAt: string;
}

export function readSessionList(answer: unknown): SessionListItem[] {
  return recordList(answer, "sessions");
}
