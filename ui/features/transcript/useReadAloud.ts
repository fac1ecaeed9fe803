import { useCallback, useEffect, useRef, useState } from "react";
import { isSpeechBusy, speakText, stopSpeaking } from "./speech";

const CHECK_MS = 300;

// Which entry is being read. The mark clears when the engine falls silent,
// checked every 300 ms; right after a restart the engine may report neither
// speaking yet, so "pending" counts as busy too.
export function useReadAloud() {
  const [speakingId, setSpeakingId] = useState<string | null>(null);
  const speakingRef = useRef<string | null>(null);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);

  const stopTimer = () => {
    if (timer.current !== null) clearInterval(timer.current);
    timer.current = null;
  };
  const mark = (id: string | null) => {
    speakingRef.current = id;
    setSpeakingId(id);
  };

  const toggle = useCallback((id: string, text: string, voiceName?: string) => {
    if (speakingRef.current === id) {
      stopSpeaking();
      stopTimer();
      mark(null);
      return;
    }
    speakText(text, voiceName);
    mark(id);
    stopTimer();
    timer.current = setInterval(() => {
      if (isSpeechBusy()) return;
      stopTimer();
      mark(null);
    }, CHECK_MS);
  }, []);

  // The transcript going away (sign-out) silences it.
  useEffect(
    () => () => {
      stopTimer();
      stopSpeaking();
    },
    [],
  );

  return { speakingId, toggle };
}
