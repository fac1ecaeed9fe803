// One session driver per mounted control bar, fed the latest inputs on every
// render and disposed when the bar goes away.
import { useEffect, useMemo, useRef, useState } from "react";
import { SessionDriver, type DriverInputs } from "./driver";

export interface SessionDriverHandle {
  errorText: string | null;
  turnInProgress: boolean;
  autoMode: boolean;
  startSession: () => void;
  stepTurn: () => void;
  toggleAuto: () => void;
  pauseCurrentSession: () => void;
  resumeCurrentSession: () => void;
  endCurrentSession: () => void;
  refreshState: () => Promise<void>;
  setErrorText: (text: string | null) => void;
}

export function useSessionDriver(inputs: DriverInputs): SessionDriverHandle {
  const [errorText, setErrorText] = useState<string | null>(null);
  const [turnInProgress, setTurnInProgress] = useState(false);
  const [autoMode, setAutoMode] = useState(false);
  const driver = useRef<SessionDriver | null>(null);
  const latest = useRef(inputs);

  useEffect(() => {
    const made = new SessionDriver(latest.current, { setErrorText, setTurnInProgress, setAutoMode });
    driver.current = made;
    return () => {
      made.dispose();
      if (driver.current === made) driver.current = null;
    };
  }, []);

  // Every render: the configuration, session and token a later timer will see.
  useEffect(() => {
    latest.current = inputs;
    driver.current?.update(inputs);
  });

  const operations = useMemo(
    () => ({
      startSession: () => void driver.current?.startSession(),
      stepTurn: () => void driver.current?.stepTurn(),
      toggleAuto: () => void driver.current?.toggleAuto(),
      pauseCurrentSession: () => void driver.current?.pauseCurrentSession(),
      resumeCurrentSession: () => void driver.current?.resumeCurrentSession(),
      endCurrentSession: () => void driver.current?.endCurrentSession(),
      refreshState: async () => driver.current?.refreshState(),
      setErrorText: (text: string | null) => driver.current?.setError(text),
    }),
    [],
  );

  return { errorText, turnInProgress, autoMode, ...operations };
}
