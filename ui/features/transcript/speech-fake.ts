import { vi } from "vitest";

// A speech engine with a voice list, recording what it is asked.
export function installSpeech(voiceCount = 5) {
  const voices = Array.from({ length: voiceCount }, (_, i) => ({ name: `voice-${i}` }));
  const engine = {
    speaking: false,
    pending: false,
    spoken: [] as { text: string; rate: number; pitch: number; voice: unknown }[],
    cancel: vi.fn(),
    getVoices: () => voices,
    speak: vi.fn((u: { text: string; rate: number; pitch: number; voice: unknown }) => engine.spoken.push(u)),
  };
  class Utterance {
    rate = 1;
    pitch = 1;
    voice: unknown = null;
    constructor(public text: string) {}
  }
  vi.stubGlobal("speechSynthesis", engine);
  vi.stubGlobal("SpeechSynthesisUtterance", Utterance);
  return { engine, voices };
}
