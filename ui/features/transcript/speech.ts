// Read-aloud through the web view's speech synthesis. Every function is a
// no-op where the engine or its voices are missing.
function engine(): SpeechSynthesis | undefined {
  return typeof window !== "undefined" && "speechSynthesis" in window ? window.speechSynthesis : undefined;
}

/** 31-based string hash over UTF-16 code units, wrapped to signed 32 bits. */
export function nameHash(name: string): number {
  let h = 0;
  for (let i = 0; i < name.length; i++) h = (Math.imul(31, h) + name.charCodeAt(i)) | 0;
  return h;
}

/** The voice a name speaks with: the same name always gets the same voice. */
export function voiceIndex(name: string, voiceCount: number): number {
  return Math.abs(nameHash(name)) % voiceCount;
}

export function speakText(text: string, voiceName?: string): void {
  const synth = engine();
  if (!synth || typeof SpeechSynthesisUtterance === "undefined") return;
  synth.cancel();
  const utterance = new SpeechSynthesisUtterance(text);
  utterance.rate = 1.05;
  utterance.pitch = 1;
  const voices = synth.getVoices?.() ?? [];
  if (voices.length > 0 && voiceName) utterance.voice = voices[voiceIndex(voiceName, voices.length)];
  synth.speak(utterance);
}

export function stopSpeaking(): void {
  engine()?.cancel();
}

/** Speaking, or holding an utterance it is about to speak. */
export function isSpeechBusy(): boolean {
  const synth = engine();
  return !!synth && (synth.speaking || synth.pending);
}
