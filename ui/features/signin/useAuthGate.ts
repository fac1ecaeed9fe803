// The gate's state: the latest sign-in status, polled every 5 s and on request,
// and whether this window's own sign-out has just succeeded.
import { useCallback, useEffect, useMemo, useState } from "react";
import { authRecordInputActivity, authSignOut, authStatus, openUrl, type AuthStatus } from "../../lib/bridge";
import { AUTH_REFRESH_EVENT, isStatusFresh, type AuthContextValue } from "../../lib/auth";
import { WEB_API_BASE } from "../../lib/settings";

export const POLL_INTERVAL_MS = 5000;
const ACTIVITY_EVENTS = ["mousedown", "keydown"] as const;
const PASSIVE_ACTIVITY_EVENTS = ["wheel", "touchstart"] as const;

export function signInPageUrl(): string {
  return `${WEB_API_BASE}/sign-in?redirect=desktop&fresh=true`;
}

function recordInputActivity(): void {
  authRecordInputActivity().catch(() => {});
}

export interface AuthGateState {
  context: AuthContextValue;
  justSignedOut: boolean;
}

export function useAuthGate(): AuthGateState {
  const [status, setStatus] = useState<AuthStatus | null>(null);
  const [justSignedOut, setJustSignedOut] = useState(false);

  // Overlapping polls are allowed; the answer that arrives last wins.
  const refreshStatus = useCallback(async () => {
    try {
      const next = await authStatus();
      setStatus(next);
      if (next.state === "authenticated") setJustSignedOut(false);
    } catch (error) {
      console.error("[auth-gate] status poll failed:", error);
    }
  }, []);

  useEffect(() => {
    const poll = () => void refreshStatus();
    poll();
    const timer = window.setInterval(poll, POLL_INTERVAL_MS);
    window.addEventListener(AUTH_REFRESH_EVENT, poll);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener(AUTH_REFRESH_EVENT, poll);
    };
  }, [refreshStatus]);

  // Every input counts, in every state; the native gate decides what it means.
  useEffect(() => {
    for (const name of ACTIVITY_EVENTS) window.addEventListener(name, recordInputActivity);
    for (const name of PASSIVE_ACTIVITY_EVENTS) window.addEventListener(name, recordInputActivity, { passive: true });
    return () => {
      for (const name of ACTIVITY_EVENTS) window.removeEventListener(name, recordInputActivity);
      for (const name of PASSIVE_ACTIVITY_EVENTS) window.removeEventListener(name, recordInputActivity);
    };
  }, []);

  const signIn = useCallback(async () => {
    await openUrl(signInPageUrl());
  }, []);

  const signOut = useCallback(async () => {
    try {
      await authSignOut();
      setJustSignedOut(true);
    } catch (error) {
      console.error("[auth-gate] sign_out failed:", error);
    }
    await refreshStatus();
  }, [refreshStatus]);

  const isAuthFresh = useCallback((maxAgeSecs: number) => isStatusFresh(status, maxAgeSecs), [status]);

  const context = useMemo<AuthContextValue>(
    () => ({ status, signIn, signOut, recordInputActivity, isAuthFresh, refreshStatus }),
    [status, signIn, signOut, isAuthFresh, refreshStatus],
  );
  return { context, justSignedOut };
}
