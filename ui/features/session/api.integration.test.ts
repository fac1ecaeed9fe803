// @vitest-environment node
// A whole session run by the client against the stand-ins program. Needs the
// native build: PARLEYWICK_STANDINS names the parleywick-standins binary.
import { spawn, type ChildProcess } from "node:child_process";
import { createInterface } from "node:readline";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { makeSessionConfig, normalizeActor } from "../../lib/session-config";
import * as api from "./api";
import {
  readClientState,
  readEndSession,
  readEvaluation,
  readModeratorCommand,
  readNextTurn,
  readRoundSynthesis,
} from "../../lib/records";

const binary = process.env.PARLEYWICK_STANDINS;
if (!binary)
  console.warn("Skipping the stand-ins session test: set PARLEYWICK_STANDINS to the parleywick-standins binary.");

const TOKEN = "integration-token";
let standins: ChildProcess | undefined;
let base = "";

async function control(path: string, body: object): Promise<void> {
  const response = await fetch(`${base}/__control/${path}`, {
    method: "POST",
    body: JSON.stringify(body),
    headers: { "Content-Type": "application/json" },
  });
  if (!response.ok) throw new Error(`control ${path}: ${response.status}`);
}

function config(extra: Record<string, unknown> = {}) {
  return makeSessionConfig({
    objective: {
      id: "obj-1",
      statement: "Agree on a plan for a small team to ship a reliable release every two weeks",
      successCriteria: ["The plan names one owner for each release"],
      isMet: false,
    },
    actors: [
      normalizeActor(
        { name: "Chair", role: "moderator", provider: "claude", model: "claude-sonnet-4-6", apiKey: "sk-never-sent" },
        "actor-mod-1",
      ),
      normalizeActor({ name: "Ada", provider: "openai", model: "gpt-4o" }, "actor-1"),
      normalizeActor({ name: "Grace", provider: "gemini", model: "gemini-2.5-pro" }, "actor-2"),
    ],
    ...extra,
  });
}

describe.skipIf(!binary)("the client against the stand-ins", () => {
  beforeAll(async () => {
    standins = spawn(binary!, ["--port", "0", "--print-address"], { stdio: ["ignore", "pipe", "inherit"] });
    const lines = createInterface({ input: standins.stdout! });
    base = await new Promise<string>((resolve, reject) => {
      lines.once("line", (line) => resolve(line.trim()));
      standins!.once("exit", (code) => reject(new Error(`stand-ins exited with ${code}`)));
    });
    await control("tokens", { sessionToken: TOKEN });
    // The client joins its paths to the build-time base; here they go to this stand-ins instance.
    const realFetch = globalThis.fetch;
    vi.stubGlobal("fetch", (url: string, init?: RequestInit) => {
      const { pathname, search } = new URL(url, "http://placeholder");
      return realFetch(`${base}${pathname}${search}`, init);
    });
  });

  afterAll(() => {
    vi.unstubAllGlobals();
    standins?.kill("SIGTERM");
  });

  it("runs a session to consensus, with round syntheses, and reads its summary", async () => {
    const { sessionId } = await api.createSession(config({ robertsRulesEnabled: true }), {}, "desktop-user", TOKEN);
    let state = readClientState(await api.getSessionState(sessionId, TOKEN));
    expect(state.status).toBe("running");

    let syntheses = 0;
    let ended = false;
    for (let turn = 0; turn < 20 && !ended; turn++) {
      const next = readNextTurn(await api.getNextTurn(sessionId, TOKEN));
      if (next.done) break;
      expect(next.context?.messages.length).toBeGreaterThan(0);
      const text = `${next.actorName} agrees with the plan. [CONSENSUS]`;
      const evaluation = readEvaluation(
        await api.evaluateContribution(
          sessionId,
          next.actorId!,
          text,
          { prompt: 12, completion: 8, total: 20 },
          250,
          TOKEN,
        ),
      );
      expect(evaluation.passed).toBe(true);
      ended = evaluation.sessionEnded;
      if (evaluation.roundSynthesisNeeded && evaluation.roundSynthesisContext) {
        syntheses++;
        const result = readRoundSynthesis(
          await api.postRoundSynthesis(sessionId, "Round summary.", evaluation.roundSynthesisRound, TOKEN),
        );
        ended ||= result.sessionEnded;
      }
    }
    expect(ended).toBe(true);
    expect(syntheses).toBeGreaterThanOrEqual(2);

    const raw = await api.getSessionState(sessionId, TOKEN);
    state = readClientState(raw);
    expect(state.status).toBe("ended");
    expect(state.summary?.outcome).toBe("MET");
    expect(state.pool.filter((e) => e.type === "contribution")).toHaveLength(6);
    expect(JSON.stringify(raw)).not.toContain("sk-never-sent");
    expect(readNextTurn(await api.getNextTurn(sessionId, TOKEN)).done).toBe(true);
  });

  it("pauses, resumes, takes moderator actions, ends with a closing synthesis and exports", async () => {
    const { sessionId } = await api.createSession(config({ robertsRulesEnabled: true }), {}, "desktop-user", TOKEN);
    await api.pauseSession(sessionId, TOKEN);
    expect(readClientState(await api.getSessionState(sessionId, TOKEN)).status).toBe("paused");
    expect(readNextTurn(await api.getNextTurn(sessionId, TOKEN))).toMatchObject({ done: true, reason: "not_running" });
    await api.resumeSession(sessionId, TOKEN);

    const status = readModeratorCommand(
      await api.moderatorCommand(sessionId, "actor-mod-1", "status", TOKEN),
      "actor-mod-1",
    );
    expect(status.synthesisNeeded).toBe(true);
    await api.humanContribute(sessionId, "actor-mod-1", "Keep answers short.", TOKEN);
    await api.postRobertsAction(sessionId, "motion", "actor-mod-1", TOKEN);
    await api.postRobertsAction(sessionId, "second", "actor-1", TOKEN);
    await api.requestVote(sessionId, TOKEN);
    await api.postActorStatus(sessionId, "actor-2", "muted");
    const failure = await api.reportProviderFailure(sessionId, "actor-1", "Rate limit reached", TOKEN);
    expect(failure).toMatchObject({ sessionPaused: false, actorName: "Ada", failureCount: 1 });

    const end = readEndSession(await api.endSessionApi(sessionId, "human_termination", undefined, TOKEN));
    expect(end).toMatchObject({ closingSynthesisNeeded: true, reason: "human_termination" });
    await api.postClosingSynthesis(sessionId, "We close here.", TOKEN);
    await expect(api.postClosingSynthesis(sessionId, "Twice.", TOKEN)).rejects.toThrow(
      "Failed to post closing synthesis",
    );

    const state = readClientState(await api.getSessionState(sessionId, TOKEN));
    expect(state.status).toBe("ended");
    expect(state.pool.map((e) => e.content)).toEqual(expect.arrayContaining(["Keep answers short.", "We close here."]));

    const pdf = await api.downloadExport(sessionId, "pdf", TOKEN);
    expect(pdf.ok && new TextDecoder().decode(pdf.bytes.slice(0, 5))).toBe("%PDF-");
    const sessions = await api.listSessions(TOKEN);
    expect(sessions.map((s) => s.id)).toContain(sessionId);
  });

  it("reports the service's refusals with the client's sentences", async () => {
    await expect(api.getNextTurn("no-such-session", "wrong-token")).rejects.toThrow(
      "Authentication expired — sign out and sign back in",
    );
    await expect(api.getSessionState("no-such-session", TOKEN)).rejects.toThrow(
      "Session not found. It may have been removed or the link is invalid.",
    );
    await expect(api.createSession(config(), {}, "desktop-user", "")).rejects.toThrow("Unauthorized");
    await expect(api.listSessions("wrong-token")).resolves.toEqual([]);
    await expect(api.getClarificationContext("no-such-session", "actor-1", "Why?", "Ada")).resolves.toBeUndefined();
    const download = await api.downloadExport("no-such-session", "docx", TOKEN);
    expect(download).toEqual({ ok: false, detail: { error: "Session not found" } });
  });
});
