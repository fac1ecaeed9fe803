import { useEffect, useState } from "react";
import { formatElapsed } from "./scoreboard";

// The session clock: ticks every second while the session runs, and keeps its
// last text when it stops. Paused time counts, since the start stays the first entry's.
export function useElapsed(sessionStatus: string | undefined, sessionStartTime: string | undefined): string {
  const [text, setText] = useState("00:00");
  useEffect(() => {
    if (sessionStatus !== "running" || !sessionStartTime) return;
    const start = Date.parse(sessionStartTime);
    const tick = () => setText(formatElapsed(Date.now() - start));
    tick();
    const timer = setInterval(tick, 1000);
    return () => clearInterval(timer);
  }, [sessionStatus, sessionStartTime]);
  return text;
}
