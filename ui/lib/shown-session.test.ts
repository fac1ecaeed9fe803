import { describe, expect, it } from "vitest";
import type { ClientState } from "./records";
import { ShownSession } from "./shown-session";

const state = (sessionId: string, round = 0): ClientState => ({ sessionId, status: "running", currentRound: round });

describe("ShownSession", () => {
  // Each step: a request is made ("claim" for one that puts a session in the
  // window, "about" for one about a session), or an earlier one answers.
  type Step = ["claim", string] | ["about", string, string] | ["answer", string, ClientState];
  const cases: [string, ClientState | null, Step[], (string | number)[][]][] = [
    [
      "two reopens answered out of order: the later press wins",
      state("s1"),
      [
        ["claim", "A"],
        ["claim", "B"],
        ["answer", "B", state("s3")],
        ["answer", "A", state("s2")],
      ],
      [["s3", 0]],
    ],
    [
      "the resume lookup answered after Start",
      null,
      [
        ["claim", "resume"],
        ["claim", "start"],
        ["answer", "start", state("s2")],
        ["answer", "resume", state("s9")],
      ],
      [["s2", 0]],
    ],
    [
      "a status change answered after another session is shown",
      state("s1"),
      [
        ["about", "status", "s1"],
        ["claim", "start"],
        ["answer", "start", state("s2")],
        ["answer", "status", state("s1", 4)],
      ],
      [["s2", 0]],
    ],
    [
      "answers of the shown session in their order of arrival",
      state("s1"),
      [
        ["about", "turn", "s1"],
        ["about", "human", "s1"],
        ["answer", "human", state("s1", 2)],
        ["answer", "turn", state("s1", 1)],
      ],
      [
        ["s1", 2],
        ["s1", 1],
      ],
    ],
    [
      "a reopen that answers before a read of the session it replaced",
      state("s1"),
      [
        ["about", "turn", "s1"],
        ["claim", "reopen"],
        ["answer", "reopen", state("s5")],
        ["answer", "turn", state("s1", 3)],
      ],
      [["s5", 0]],
    ],
  ];
  it.each(cases)("%s", (_name, initial, steps, expected) => {
    const applied: ClientState[] = [];
    const shown = new ShownSession((s) => applied.push(s), initial);
    const pending = new Map<string, (s: ClientState) => boolean>();
    for (const step of steps) {
      if (step[0] === "claim") pending.set(step[1], shown.claim());
      else if (step[0] === "about") {
        const sessionId = step[2];
        pending.set(step[1], (s) => shown.show(sessionId, s));
      } else pending.get(step[1])!(step[2]);
    }
    expect(applied.map((s) => [s.sessionId, s.currentRound])).toEqual(expected);
  });
});
