import { useLayoutEffect, useRef, type ReactNode } from "react";
import "./signin.css";
import { AuthContext } from "../../lib/auth";
import { LockOverlay } from "./LockOverlay";
import { NonProdBanner } from "./NonProdBanner";
import { SignInScreen } from "./SignInScreen";
import { useAuthGate } from "./useAuthGate";

export interface AuthGateProps {
  children: ReactNode;
  signInErrorMessage: string | null;
}

// Stands in front of the whole window. The children stay mounted while locked,
// in the same place of the tree so that they keep their state, but inert: no
// pointer or key reaches them beneath the overlay.
export function AuthGate({ children, signInErrorMessage }: AuthGateProps) {
  const { context, justSignedOut } = useAuthGate();
  const { status, signIn, signOut } = context;
  const state = status?.state;
  const locked = state === "locked";
  const content = useRef<HTMLDivElement>(null);
  // Inert keeps focus from coming in but leaves the caret in a text box that
  // already has it: typing would still land there beneath the lock.
  useLayoutEffect(() => {
    const focused = document.activeElement;
    if (locked && focused instanceof HTMLElement && content.current?.contains(focused)) focused.blur();
  }, [locked]);
  return (
    <AuthContext.Provider value={context}>
      {status?.is_nonprod && <NonProdBanner profile={status.profile} />}
      {locked && <LockOverlay onUnlock={signIn} onSignOut={signOut} />}
      {state === "signed_out" ? (
        <SignInScreen onSignIn={signIn} justSignedOut={justSignedOut} errorMessage={signInErrorMessage} />
      ) : (
        <div className="auth-gate-content" inert={locked} ref={content}>
          {children}
        </div>
      )}
    </AuthContext.Provider>
  );
}
