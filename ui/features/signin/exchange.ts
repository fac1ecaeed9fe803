import { ownValue } from "../../lib/own";
import { WEB_API_BASE } from "../../lib/settings";

// Turns the token of a sign-in link into a desktop session token at the account service.
export async function exchangeDesktopToken(linkToken: string): Promise<string> {
  const response = await fetch(`${WEB_API_BASE}/api/auth/desktop-token`, {
    method: "POST",
    headers: { "Content-Type": "application/json", Authorization: `Bearer ${linkToken}` },
  });
  if (!response.ok) throw new Error(`Token exchange failed: ${response.status}`);
  const body: unknown = await response.json();
  // Handed on unchanged: a missing token makes the native sign-in refuse its argument.
  return ownValue(body, "token") as string;
}
