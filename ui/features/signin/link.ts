// The road of a sign-in link: exchange its token, sign in natively, ask the gate to poll.
import { authSignIn } from "../../lib/bridge";
import { requestAuthRefresh } from "../../lib/auth";
import { exchangeDesktopToken } from "./exchange";

export interface SignInLinkEffects {
  /** Sets or clears the error that the signed-out screen shows. */
  setError: (message: string | null) => void;
  /** Runs after each successful native sign-in. */
  onSignedIn: () => void;
}

export const UNPARSABLE_LINK_MESSAGE = "Failed to process sign-in callback";

// The error's text without its final punctuation, and without any of `secrets`.
function reasonOf(error: unknown, secrets: string[]): string {
  let text = error instanceof Error ? error.message : typeof error === "string" ? error : String(error);
  for (const secret of secrets) text = text.replaceAll(secret, "…");
  return text.replace(/[.!?\s]+$/, "");
}

export async function followSignInLink(link: unknown, effects: SignInLinkEffects): Promise<void> {
  let url: URL;
  try {
    url = new URL(String(link));
  } catch {
    effects.setError(UNPARSABLE_LINK_MESSAGE);
    return;
  }
  const linkToken = url.searchParams.get("token");
  if (!linkToken) return;
  effects.setError(null);
  try {
    const desktopToken = await exchangeDesktopToken(linkToken);
    await authSignIn(desktopToken);
    effects.onSignedIn();
    requestAuthRefresh();
  } catch (error) {
    // The error sentences carry statuses and reasons, never the tokens.
    console.error("[KX] Desktop sign-in failed:", error);
    effects.setError(`Sign-in failed: ${reasonOf(error, [String(link), linkToken])}. Please try again.`);
  }
}
