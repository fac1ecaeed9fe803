import { afterEach, describe, expect, it, vi } from "vitest";
import { installSpeech } from "./speech-fake";
import { isSpeechBusy, nameHash, speakText, stopSpeaking, voiceIndex } from "./speech";

afterEach(() => vi.unstubAllGlobals());

describe("voice choice", () => {
  it.each([
    ["abc", 96354, 5, 4],
    ["", 0, 4, 0],
    ["Alice", 63350368, 3, 1],
  ])("%s hashes to %i and picks voice %i of %i", (name, hash, count, index) => {
    expect(nameHash(name)).toBe(hash);
    expect(voiceIndex(name, count)).toBe(index);
  });

  it("wraps to signed 32 bits and takes the magnitude of the smallest value", () => {
    // A long name overflows many times; the hash stays a 32-bit integer.
    const h = nameHash("a much longer actor name with many characters");
    expect(h).toBe(h | 0);
    expect(voiceIndex("x", 3)).toBe(120 % 3);
    // "polygenelubricants" is a known string whose 31-hash is -2^31.
    expect(nameHash("polygenelubricants")).toBe(-2147483648);
    expect(voiceIndex("polygenelubricants", 3)).toBe(2147483648 % 3);
  });

  it("speaks in the named voice at rate 1.05, cancelling what it was saying", () => {
    const { engine, voices } = installSpeech(5);
    speakText("hello", "abc");
    expect(engine.cancel).toHaveBeenCalledTimes(1);
    expect(engine.spoken).toEqual([expect.objectContaining({ text: "hello", rate: 1.05, pitch: 1, voice: voices[4] })]);
  });

  it.each([
    ["no name", 5, undefined],
    ["no voices", 0, "abc"],
  ])("uses the default voice with %s", (_, count, name) => {
    const { engine } = installSpeech(count);
    speakText("hi", name);
    expect(engine.spoken[0].voice).toBeNull();
  });

  it("does nothing where the engine is missing", () => {
    expect("speechSynthesis" in window).toBe(false);
    expect(() => {
      speakText("hi", "abc");
      stopSpeaking();
    }).not.toThrow();
    expect(isSpeechBusy()).toBe(false);
  });

  it("counts an utterance about to be spoken as busy", () => {
    const { engine } = installSpeech();
    expect(isSpeechBusy()).toBe(false);
    engine.pending = true;
    expect(isSpeechBusy()).toBe(true);
    engine.pending = false;
    engine.speaking = true;
    expect(isSpeechBusy()).toBe(true);
  });
});
