// The signed-in window's state and its four reactions, which run in this order
// after the first rendering and again when their inputs change.
import { useCallback, useEffect, useMemo, useState } from "react";
import { authGetTokenForRequest, authSetSessionActive, loadSessionConfig } from "../lib/bridge";
import type { SignInState } from "../lib/bridge";
import { DEFAULT_CHAT_THEME, type ChatTheme } from "../lib/chat-theme";
import { readClientState, type ClientState } from "../lib/records";
import { readStoredConfig, type SessionConfig } from "../lib/session-config";
import { ShownSession } from "../lib/shown-session";
import { findResumableSession, setActorStatus, submitHumanInput } from "../features/session";
import { displayedActors, onDeckActorId } from "./shell-view";

/**
 * `signInState` is the gate's latest state; `signIns` counts the successful
 * sign-ins, so that one while already signed in fetches the token again and
 * reports the running session again.
 */
export function useShellState(signInState: SignInState | undefined, signIns: number) {
  const [token, setToken] = useState<string | null>(null);
  const [config, setConfig] = useState<SessionConfig | null>(null);
  const [clientState, setClientState] = useState<ClientState | null>(null);
  // Every state read reaches the window through here, so that a late answer cannot bring back another session.
  const [shown] = useState(() => new ShownSession(setClientState));
  const [dialogOpen, setDialogOpen] = useState(false);
  const [auditCollapsed, setAuditCollapsed] = useState(false);
  const [participantsCollapsed, setParticipantsCollapsed] = useState(false);
  const [chatTheme, setChatTheme] = useState<ChatTheme>(DEFAULT_CHAT_THEME);
  const [overrides, setOverrides] = useState<ReadonlyMap<string, string>>(() => new Map());
  const [thinkingActor, setThinkingActor] = useState<string | null>(null);

  const session = useMemo(() => readClientState(clientState ?? {}, config?.maxRounds), [clientState, config]);
  const sessionStatus = clientState ? session.status : undefined;

  // 1. The request token, asked again on every change of state and after every sign-in.
  useEffect(() => {
    if (signInState !== "authenticated" && signInState !== "locked") {
      setToken(null);
      return;
    }
    authGetTokenForRequest().then(
      (answer) => setToken(answer ?? null),
      (error) => {
        console.error("[KX] auth_get_token_for_request failed:", error);
        setToken(null);
      },
    );
  }, [signInState, signIns]);

  // 2. Whether a session runs, for the native idle policy.
  useEffect(() => {
    authSetSessionActive(sessionStatus === "running").catch((error) =>
      console.warn("[KX] auth_set_session_active failed:", error),
    );
  }, [sessionStatus, signIns]);

  // 3. The stored configuration, once per mount.
  useEffect(() => {
    loadSessionConfig().then(
      (stored) => {
        const read = readStoredConfig(stored);
        if (read) setConfig(read);
      },
      (error) => console.warn("[persistence] load failed:", error),
    );
  }, []);

  // 4. A session still running at the service becomes the window's.
  useEffect(() => {
    if (!token || clientState) return;
    const show = shown.claim();
    void findResumableSession(token).then((found) => {
      if (found) show(found);
    });
  }, [token, clientState, shown]);

  const actors = useMemo(() => displayedActors(config, overrides), [config, overrides]);
  const displayedConfig = useMemo(() => (config ? { ...config, actors } : null), [config, actors]);
  const activeActorId = onDeckActorId(actors, sessionStatus);

  const changeStatus = useCallback(
    (actorId: string, status: string) => {
      setOverrides((previous) => new Map(previous).set(actorId, status));
      const sessionId = session.sessionId;
      if (!sessionId) return;
      setActorStatus(sessionId, actorId, status, token).then(
        (fresh) => {
          if (fresh) shown.show(sessionId, fresh);
        },
        () => {},
      );
    },
    [session.sessionId, token, shown],
  );

  const submitHuman = useCallback(
    (actorId: string, text: string) => {
      const sessionId = session.sessionId;
      void submitHumanInput({ clientState, config: displayedConfig, token }, actorId, text).then((next) => {
        if (next && sessionId) shown.show(sessionId, next);
      });
    },
    [clientState, displayedConfig, token, session.sessionId, shown],
  );

  const saveConfig = useCallback((next: SessionConfig) => {
    setConfig(next);
    setDialogOpen(false);
  }, []);

  return {
    token,
    config,
    displayedConfig,
    clientState,
    shown,
    session,
    actors,
    activeActorId,
    dialogOpen,
    openDialog: useCallback(() => setDialogOpen(true), []),
    closeDialog: useCallback(() => setDialogOpen(false), []),
    saveConfig,
    auditCollapsed,
    setAuditCollapsed,
    participantsCollapsed,
    toggleParticipants: useCallback(() => setParticipantsCollapsed((c) => !c), []),
    chatTheme,
    setChatTheme,
    changeStatus,
    submitHuman,
    thinkingActor,
    setThinkingActor,
  };
}
