import "./signin.css";

export interface SignInScreenProps {
  onSignIn: () => void;
  justSignedOut?: boolean;
  errorMessage?: string | null;
}

// Signing in happens in the default browser; the window has no form of its own.
export function SignInScreen({ onSignIn, justSignedOut = false, errorMessage = null }: SignInScreenProps) {
  return (
    <main className="signin-screen">
      <h1 className="signin-title">Parleywick</h1>
      {justSignedOut ? (
        <p className="signin-notice" role="status">
          You&apos;ve signed out successfully.
        </p>
      ) : (
        <p className="signin-invitation">Sign in with your Marrowfold account to get started.</p>
      )}
      <button type="button" className="signin-button" onClick={() => void onSignIn()}>
        {justSignedOut ? "Sign Back In" : "Sign In with Browser"}
      </button>
      {!justSignedOut && (
        <p className="signin-hint">
          This will open your default browser. After signing in, you&apos;ll be redirected back automatically.
        </p>
      )}
      {errorMessage ? (
        <div className="signin-error" role="alert">
          <p className="signin-error-message">{errorMessage}</p>
          <p className="signin-error-advice">
            If this persists, try closing and reopening the app, or check your internet connection.
          </p>
        </div>
      ) : null}
    </main>
  );
}
