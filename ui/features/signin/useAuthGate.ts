// The gate's state: the latest sign-in status, polled every 5 s and on request,
// and whether this window's own sign-out has just succeeded.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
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

interface Answer {
  status: AuthStatus;
  /** Date.now() when it arrived. */
  at: number;
}

// Whole seconds, read at different moments of a poll: the same beginning can
// come out up to about a second apart.
const SAME_MOMENT_SECS = 1.5;

function sameMoment(a: Answer, b: Answer, age: (s: AuthStatus) => number | null | undefined): boolean {
  const x = age(a.status);
  const y = age(b.status);
  if (typeof x !== "number" || typeof y !== "number") return x == y;
  return Math.abs(a.at / 1000 - x - (b.at / 1000 - y)) < SAME_MOMENT_SECS;
}

/** Whether `next` only reports the same status again, its ages grown by the time between them. */
export function sameStatus(previous: Answer, next: Answer): boolean {
  const a = previous.status;
  const b = next.status;
  return (
    a.state === b.state &&
    a.profile === b.profile &&
    a.is_nonprod === b.is_nonprod &&
    sameMoment(previous, next, (s) => s.authenticated_since_secs_ago) &&
    sameMoment(previous, next, (s) => s.current_state_since_secs_ago)
  );
}

export interface AuthGateState {
  context: AuthContextValue;
  justSignedOut: boolean;
}

export function useAuthGate(): AuthGateState {
  const [status, setStatus] = useState<AuthStatus | null>(null);
  const [justSignedOut, setJustSignedOut] = useState(false);
  // The latest answer, ages included. The state above changes only when an
  // answer says something new, so an idle window's polls render nothing.
  const latest = useRef<Answer | null>(null);

  // Overlapping polls are allowed; the answer that arrives last wins.
  const refreshStatus = useCallback(async () => {
    try {
      const next = await authStatus();
      const answer = { status: next, at: Date.now() };
      const previous = latest.current;
      latest.current = answer;
      if (previous && sameStatus(previous, answer)) return;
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

  // Reads the age of the latest poll, which the rendered status may be older than.
  const isAuthFresh = useCallback(
    (maxAgeSecs: number) => isStatusFresh(status && (latest.current?.status ?? null), maxAgeSecs),
    [status],
  );

  const context = useMemo<AuthContextValue>(
    () => ({ status, signIn, signOut, recordInputActivity, isAuthFresh, refreshStatus }),
    [status, signIn, signOut, isAuthFresh, refreshStatus],
  );
  return { context, justSignedOut };
}
