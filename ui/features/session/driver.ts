// The turn loop: starts a session on the hosted service, takes turns one at a
// time (relaying each LLM call to the native provider commands) and does what
// the evaluation asks. Plain TypeScript: the control bar's hook owns one
// driver per mount and feeds it the latest inputs on every render.
import type { LlmResult } from "../../lib/bridge";
import {
  readClarificationContext,
  readEndSession,
  readEvaluation,
  readNextTurn,
  readProviderFailure,
  readRoundSynthesis,
  type ClientState,
  type EndSession,
  type LlmContext,
} from "../../lib/records";
import { ownValue } from "../../lib/own";
import {
  checkSessionConfig,
  defaultModerator,
  MIN_CRITERION_WORDS,
  MIN_OBJECTIVE_WORDS,
  type SessionConfig,
} from "../../lib/session-config";
import { sessionIdOf, type ShownSession } from "../../lib/shown-session";
import * as api from "./api";
import { friendlyError } from "./api";
import { callLlmProvider, keyOverrideFor } from "./llm";

export interface DriverInputs {
  config: SessionConfig | null;
  clientState: ClientState | null;
  authToken: string | null;
  /** Where the states read are handed to the shell. */
  shown: ShownSession;
  onThinkingChange: (actorName: string | null) => void;
}

/** What the control bar shows of the loop. */
export interface DriverView {
  setErrorText: (text: string | null) => void;
  setTurnInProgress: (on: boolean) => void;
  setAutoMode: (on: boolean) => void;
}

export const QUALITY_RETRY_MS = 2000;
const DEFAULT_TURN_DELAY_MS = 6000;
const DEGRADED_STEP_MS = 1000;
const DEGRADED_CAP_MS = 30000;
const DELAY_CAP_MS = 60000;
const MAX_DEGRADED_TURNS = 30;
const ROUND_SYNTHESIS_THINKING = "Moderator (evaluating round)";

export const TEXTS = Object.freeze({
  objective: `Objective must be at least ${MIN_OBJECTIVE_WORDS} words. Open Config to update.`,
  noCriterion: "At least one success criterion is required. Open Config to add criteria.",
  shortCriterion: (criterion: string) =>
    `Criterion too short: "${criterion}". Each must be at least ${MIN_CRITERION_WORDS} words. Open Config to update.`,
  actors: "At least two actors are required. Open Config to add actors.",
  notRunning: "Session is not running. Resume after correcting provider/model settings.",
  noContext: "Server returned no context for LLM call",
  paused: (name: string) =>
    `${name}: non-retriable provider/model access error. Session paused — fix key/model and resume.`,
  allFailed: (name: string) => `Session ended — all LLM actors failed. Last: ${name}`,
  ejected: (name: string, count: string) => `${name} removed — ${count} consecutive provider failures.`,
  counted: (name: string, count: string, max: string) =>
    `${name}: provider error (${count}/${max}). Advancing to next actor.`,
  quality: (finding: string) => `Quality check: ${finding}`,
});

// Thrown at the first step after the control bar went away, so that nothing
// of a turn in flight runs on.
const STOPPED = new Error("The control bar is gone.");

function rethrowIfStopped(error: unknown): void {
  if (error === STOPPED) throw error;
}

const shown = (value: string | number | undefined) => (value === undefined ? "" : String(value));

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

/** The actors sent at a start: a default moderator takes the first seat when none is configured. */
export function actorsToSend(config: SessionConfig, now: number) {
  const actors = Array.isArray(config.actors) ? config.actors : [];
  return actors.some((a) => a?.role === "moderator") ? actors : [defaultModerator(now), ...actors];
}

// What a turn started with: a timer it sets and the states it reads belong to
// this session, on the service and in the window.
interface Turn {
  config: SessionConfig;
  sessionId: string;
  token: string | null;
  /** `stops` when the turn began. */
  stops: number;
}

export class SessionDriver {
  private turnInProgress = false;
  private starting = false;
  // Counts the presses that stop the loop (Pause, End, Auto off): a turn in
  // flight across one of them sets no timer when it ends.
  private stops = 0;
  private autoMode = false;
  private autoTimer: ReturnType<typeof setTimeout> | null = null;
  private degradedTurns = 0;
  private inputs: DriverInputs;
  private sessionId: string | undefined;
  private disposed = false;

  constructor(
    inputs: DriverInputs,
    private readonly view: DriverView,
  ) {
    this.inputs = inputs;
    this.sessionId = sessionIdOf(inputs.clientState);
  }

  /** The latest inputs; a timer that fires later sees these. */
  update(inputs: DriverInputs): void {
    this.inputs = inputs;
    const sessionId = sessionIdOf(inputs.clientState);
    if (sessionId !== this.sessionId) this.degradedTurns = 0;
    this.sessionId = sessionId;
    const status = ownValue(inputs.clientState, "status");
    if (this.autoMode && status !== "running") this.stopAuto();
  }

  /** The control bar went away: cancel the timer and let nothing in flight run on. */
  dispose(): void {
    this.clearTimer();
    this.disposed = true;
  }

  get degraded(): number {
    return this.degradedTurns;
  }

  autoModeDelay(): number {
    const configured = ownValue(this.inputs.config, "turnDelayMs");
    const base = typeof configured === "number" ? configured : DEFAULT_TURN_DELAY_MS;
    return Math.min(DELAY_CAP_MS, base + Math.min(DEGRADED_STEP_MS * this.degradedTurns, DEGRADED_CAP_MS));
  }

  // --- the operations of the buttons ------------------------------------------

  async startSession(): Promise<void> {
    const config = this.inputs.config;
    // A second press while the first start is under way would create a second session.
    if (!config || this.starting) return;
    this.setError(null);
    const actors = actorsToSend(config, Date.now());
    const objective = ownValue(config, "objective");
    const refused = checkSessionConfig(
      ownValue(objective, "statement"),
      ownValue(objective, "successCriteria"),
      actors,
      TEXTS,
    );
    if (refused !== null) {
      this.setError(refused);
      return;
    }
    this.degradedTurns = 0;
    const token = this.inputs.authToken;
    const show = this.inputs.shown.claim();
    this.starting = true;
    try {
      const { sessionId } = await this.alive(api.createSession({ ...config, actors }, {}, "desktop-user", token));
      const state = await this.alive(api.getSessionState(sessionId, token));
      show(state);
    } catch (error) {
      if (error !== STOPPED) this.setError(friendlyError(error));
    } finally {
      this.starting = false;
    }
  }

  stepTurn(): Promise<void> {
    return this.pressTurn();
  }

  toggleAuto(): Promise<void> {
    if (this.autoMode) {
      this.stopAuto();
      return Promise.resolve();
    }
    this.setAuto(true);
    return this.pressTurn();
  }

  // A pressed turn replaces the pending one: one press, one turn.
  private pressTurn(): Promise<void> {
    if (!this.turnInProgress) this.clearTimer();
    return this.runTurn();
  }

  async pauseCurrentSession(): Promise<void> {
    this.stopAuto();
    const sessionId = this.sessionId;
    if (!sessionId) return;
    try {
      await this.alive(api.pauseSession(sessionId, this.inputs.authToken));
      await this.refreshState();
    } catch {
      // Pausing reports nothing.
    }
  }

  async resumeCurrentSession(): Promise<void> {
    const sessionId = this.sessionId;
    if (!sessionId) return;
    try {
      await this.alive(api.resumeSession(sessionId, this.inputs.authToken));
      await this.refreshState();
    } catch {
      // Resuming reports nothing.
    }
  }

  async endCurrentSession(): Promise<void> {
    const sessionId = this.sessionId;
    if (!sessionId) return;
    this.stopAuto();
    const token = this.inputs.authToken;
    try {
      const end = readEndSession(await this.alive(api.endSessionApi(sessionId, "human_termination", undefined, token)));
      await this.runClosingSynthesis(sessionId, end);
      await this.refreshState();
    } catch (error) {
      if (error !== STOPPED) this.setError(friendlyError(error));
    }
  }

  async refreshState(): Promise<void> {
    const sessionId = this.sessionId;
    if (!sessionId) return;
    try {
      const state = await this.alive(api.getSessionState(sessionId, this.inputs.authToken));
      this.inputs.shown.show(sessionId, state);
    } catch {
      // The next read shows the state.
    }
  }

  /** For the control bar's own failures (a reopen, a moderator action). */
  setError(text: string | null): void {
    if (!this.disposed) this.view.setErrorText(text);
  }

  // --- one turn ----------------------------------------------------------------

  async runTurn(): Promise<void> {
    const config = this.inputs.config;
    const sessionId = this.sessionId;
    if (!config || !sessionId || this.turnInProgress) return;
    const turn: Turn = { config, sessionId, token: this.inputs.authToken, stops: this.stops };
    this.setTurn(true);
    this.setError(null);
    try {
      await this.takeTurn(turn);
    } catch (error) {
      if (error !== STOPPED) {
        this.turnError(turn, friendlyError(error));
        this.turnStopsAuto(turn);
      }
    } finally {
      this.setTurn(false);
      this.thinking(null);
    }
  }

  private async takeTurn(turn: Turn): Promise<void> {
    const { sessionId, token } = turn;
    const next = readNextTurn(await this.alive(api.getNextTurn(sessionId, token)));
    if (next.done) {
      this.turnStopsAuto(turn);
      if (next.reason === "not_running") {
        this.turnError(turn, TEXTS.notRunning);
      } else {
        await this.endQuietly(sessionId, next.reason, token);
      }
      await this.readState(turn);
      return;
    }
    if (next.isHuman) {
      // The human answers in the transcript. Auto mode goes off, so that the
      // button shows it and one press after the contribution goes on.
      this.turnStopsAuto(turn);
      await this.readState(turn);
      return;
    }
    if (next.actorName !== undefined) this.thinking(next.actorName);
    if (!next.context) {
      this.turnError(turn, TEXTS.noContext);
      return;
    }

    const actorId = next.actorId ?? "";
    const started = Date.now();
    let result: LlmResult;
    try {
      const key = keyOverrideFor(turn.config, next.actorId, next.actorProvider);
      result = await this.llm(next.actorProvider, next.actorModel, next.context, key);
    } catch (error) {
      rethrowIfStopped(error);
      await this.afterProviderFailure(turn, actorId, error);
      return;
    }

    const tokenCount = {
      prompt: result.prompt_tokens,
      completion: result.completion_tokens,
      total: result.total_tokens,
    };
    const durationMs = Math.round(Date.now() - started);
    const evaluation = readEvaluation(
      await this.alive(api.evaluateContribution(sessionId, actorId, result.text, tokenCount, durationMs, token)),
    );
    this.degradedTurns = evaluation.convergenceInfrastructureDegraded
      ? Math.min(this.degradedTurns + 1, MAX_DEGRADED_TURNS)
      : 0;

    for (const inquiry of evaluation.inquiries) {
      await this.answerInquiry(turn, inquiry.targetActorId, inquiry.question, next.actorName ?? "");
    }

    if (evaluation.roundSynthesisNeeded && evaluation.roundSynthesisContext) {
      try {
        this.thinking(ROUND_SYNTHESIS_THINKING);
        const synthesis = await this.llm(
          evaluation.roundSynthesisActorProvider,
          evaluation.roundSynthesisActorModel,
          evaluation.roundSynthesisContext,
          null,
        );
        const posted = readRoundSynthesis(
          await this.alive(api.postRoundSynthesis(sessionId, synthesis.text, evaluation.roundSynthesisRound, token)),
        );
        if (posted.sessionEnded) {
          await this.readState(turn);
          this.turnStopsAuto(turn);
          return;
        }
      } catch (error) {
        rethrowIfStopped(error);
        console.error("[KX] Moderator synthesis failed:", error);
      }
    }

    await this.readState(turn);

    if (evaluation.sessionEnded) {
      this.turnStopsAuto(turn);
      try {
        await this.endQuietly(sessionId, "consensus_termination", token);
        await this.readState(turn);
      } catch (error) {
        rethrowIfStopped(error);
      }
      return;
    }
    if (!evaluation.passed && evaluation.injection) {
      // Retried whether or not auto mode is on, unless the user stopped the loop meanwhile.
      if (this.overtaken(turn)) return;
      this.setError(TEXTS.quality(evaluation.finding));
      this.schedule(QUALITY_RETRY_MS, true);
      return;
    }
    if (this.autoMode && !this.overtaken(turn)) this.schedule(this.autoModeDelay(), false);
  }

  private async afterProviderFailure(turn: Turn, actorId: string, callError: unknown): Promise<void> {
    const { sessionId, token } = turn;
    // The report carries the command's sentence (never a key or a provider's body),
    // from which the service tells a refused key or model from a passing failure.
    let text: string;
    try {
      const report = readProviderFailure(
        await this.alive(api.reportProviderFailure(sessionId, actorId, messageOf(callError), token)),
      );
      const name = shown(report.actorName);
      if (report.sessionPaused || report.sessionEnded) {
        this.turnError(turn, report.sessionPaused ? TEXTS.paused(name) : TEXTS.allFailed(name));
        this.turnStopsAuto(turn);
        try {
          await this.readState(turn);
        } catch (error) {
          rethrowIfStopped(error);
          this.turnError(turn, friendlyError(callError));
        }
        return;
      }
      const count = shown(report.failureCount);
      text = report.actorEjected ? TEXTS.ejected(name, count) : TEXTS.counted(name, count, shown(report.maxFailures));
    } catch (error) {
      rethrowIfStopped(error);
      text = friendlyError(callError);
    }
    this.turnError(turn, text);
    await this.readState(turn);
    if (this.autoMode && !this.overtaken(turn)) this.schedule(this.autoModeDelay(), false);
  }

  private async answerInquiry(
    turn: Turn,
    targetActorId: string,
    question: string,
    askingActorName: string,
  ): Promise<void> {
    const { sessionId } = turn;
    try {
      const answer = await this.alive(api.getClarificationContext(sessionId, targetActorId, question, askingActorName));
      if (answer === undefined) return;
      const asked = readClarificationContext(answer);
      if (!asked.context) return;
      const key = keyOverrideFor(turn.config, targetActorId, asked.actorProvider);
      const result = await this.llm(asked.actorProvider, asked.actorModel, asked.context, key);
      await this.alive(api.postInquiryAnswer(sessionId, targetActorId, result.text));
    } catch (error) {
      // One inquiry's failure skips that inquiry alone.
      rethrowIfStopped(error);
    }
  }

  // A turn whose session is no longer shown goes on at the service, but leaves
  // the window, the notice line and the loop of the session shown alone.
  private current(turn: Turn): boolean {
    return this.inputs.shown.isShown(turn.sessionId);
  }

  /** Pause, End or Auto off came while the turn ran, or its session is gone from the window. */
  private overtaken(turn: Turn): boolean {
    return turn.stops !== this.stops || !this.current(turn);
  }

  private turnError(turn: Turn, text: string): void {
    if (this.current(turn)) this.setError(text);
  }

  private turnStopsAuto(turn: Turn): void {
    if (this.current(turn)) this.stopAuto();
  }

  /** Ends the session with a reason and runs the closing synthesis when asked; failures are ignored. */
  private async endQuietly(sessionId: string, reason: string, token: string | null): Promise<void> {
    try {
      const end = readEndSession(await this.alive(api.endSessionApi(sessionId, reason, undefined, token)));
      await this.runClosingSynthesis(sessionId, end);
    } catch (error) {
      rethrowIfStopped(error);
    }
  }

  async runClosingSynthesis(sessionId: string, end: EndSession): Promise<void> {
    if (!end.closingSynthesisNeeded || !end.closingSynthesisContext) return;
    const token = this.inputs.authToken;
    try {
      const synthesis = await this.llm(
        end.closingSynthesisActorProvider,
        end.closingSynthesisActorModel,
        end.closingSynthesisContext,
        null,
      );
      await this.alive(api.postClosingSynthesis(sessionId, synthesis.text, token));
    } catch (error) {
      rethrowIfStopped(error);
      console.error("[KX] Closing synthesis failed:", error);
      await this.alive(api.endSessionApi(sessionId, end.reason, true, token));
    }
  }

  // --- plumbing ----------------------------------------------------------------

  private async readState(turn: Turn): Promise<void> {
    const state = await this.alive(api.getSessionState(turn.sessionId, turn.token));
    this.inputs.shown.show(turn.sessionId, state);
  }

  private async alive<T>(pending: Promise<T>): Promise<T> {
    if (this.disposed) throw STOPPED;
    const value = await pending;
    if (this.disposed) throw STOPPED;
    return value;
  }

  private llm(provider: string, model: string, context: LlmContext, key: string | null): Promise<LlmResult> {
    if (this.disposed) return Promise.reject(STOPPED);
    return this.alive(callLlmProvider(provider, model, context, key));
  }

  private schedule(ms: number, clearsError: boolean): void {
    if (this.disposed) return;
    this.clearTimer();
    this.autoTimer = setTimeout(() => {
      this.autoTimer = null;
      if (clearsError) this.setError(null);
      void this.runTurn();
    }, ms);
  }

  private clearTimer(): void {
    if (this.autoTimer !== null) clearTimeout(this.autoTimer);
    this.autoTimer = null;
  }

  // Whatever switches auto mode off also clears the timer.
  private stopAuto(): void {
    this.stops += 1;
    this.setAuto(false);
    this.clearTimer();
  }

  private setAuto(on: boolean): void {
    this.autoMode = on;
    if (!this.disposed) this.view.setAutoMode(on);
  }

  private setTurn(on: boolean): void {
    this.turnInProgress = on;
    if (!this.disposed) this.view.setTurnInProgress(on);
  }

  private thinking(name: string | null): void {
    if (!this.disposed) this.inputs.onThinkingChange(name);
  }
}
