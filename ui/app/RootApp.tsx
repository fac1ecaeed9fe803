// The root: the sign-in events of the native side, the sign-in link road, and
// the gate in front of the shell.
import { useCallback, useMemo, useState } from "react";
import { requestAuthRefresh } from "../lib/auth";
import { useNativeEvents, type NativeHandlers } from "../lib/native-events";
import { AuthGate, followSignInLink } from "../features/signin";
import { AppShell } from "./AppShell";

export function RootApp() {
  const [signInError, setSignInError] = useState<string | null>(null);
  const [signIns, setSignIns] = useState(0);
  const onSignedIn = useCallback(() => setSignIns((n) => n + 1), []);

  const handlers = useMemo<NativeHandlers>(
    () => ({
      "deep-link-auth": (link) => void followSignInLink(link, { setError: setSignInError, onSignedIn }),
      "auth:lock": () => requestAuthRefresh(),
      "auth:signed-out": (reason) => {
        console.info("[KX] Auto signed out:", reason);
        requestAuthRefresh();
      },
      "auth:network-unavailable": () => console.warn("[KX] Auth heartbeat: network unavailable"),
    }),
    [onSignedIn],
  );
  useNativeEvents(handlers);

  return (
    <AuthGate signInErrorMessage={signInError}>
      <AppShell signIns={signIns} />
    </AuthGate>
  );
}
