import { ownValue } from "../../lib/own";
import { WEB_API_BASE } from "../../lib/settings";

// A bearer token as a header carries it (token68): anything else would be
// refused by the request, whose error sentence quotes the header, token and all.
const BEARER_TOKEN = /^[A-Za-z0-9\-._~+/]+=*$/;

export const MALFORMED_LINK_TOKEN = "The sign-in link's token is malformed";
export const NO_DESKTOP_TOKEN = "Token exchange failed: the answer holds no usable token";

// Turns the token of a sign-in link into a desktop session token at the account service.
export async function exchangeDesktopToken(linkToken: string): Promise<string> {
  if (!BEARER_TOKEN.test(linkToken)) throw new Error(MALFORMED_LINK_TOKEN);
  const response = await fetch(`${WEB_API_BASE}/api/auth/desktop-token`, {
    method: "POST",
    headers: { "Content-Type": "application/json", Authorization: `Bearer ${linkToken}` },
  });
  if (!response.ok) throw new Error(`Token exchange failed: ${response.status}`);
  const body: unknown = await response.json();
  // Every later request carries it as a bearer token: anything else stops here.
  const token = ownValue(body, "token");
  if (typeof token !== "string" || !BEARER_TOKEN.test(token)) throw new Error(NO_DESKTOP_TOKEN);
  return token;
}
