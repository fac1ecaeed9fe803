// The sign-in gate's context: provided by the gate in front of the window,
// read by any view below it (the shell, the key screen's confirmations).
import { createContext, useContext } from "react";
import type { AuthStatus } from "./bridge";

export interface AuthContextValue {
  status: AuthStatus | null;
  signIn: () => Promise<void>;
  signOut: () => Promise<void>;
  recordInputActivity: () => void;
  isAuthFresh: (maxAgeSecs: number) => boolean;
  refreshStatus: () => Promise<void>;
}

export const AuthContext = createContext<AuthContextValue | null>(null);

export function useAuth(): AuthContextValue {
  const value = useContext(AuthContext);
  if (!value) throw new Error("useAuth must be used within <AuthGate>");
  return value;
}

// Fresh: authenticated, with a reported age of the state at most maxAgeSecs.
export function isStatusFresh(status: AuthStatus | null, maxAgeSecs: number): boolean {
  if (!status || status.state !== "authenticated") return false;
  const age = status.current_state_since_secs_ago;
  return typeof age === "number" && age <= maxAgeSecs;
}

// The window event on which the gate polls the sign-in status at once.
export const AUTH_REFRESH_EVENT = "kx-auth:refresh-request";

export function requestAuthRefresh(): void {
  window.dispatchEvent(new Event(AUTH_REFRESH_EVENT));
}
