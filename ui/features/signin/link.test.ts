import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AUTH_REFRESH_EVENT } from "../../lib/auth";
import { installFakeShell, type FakeShell } from "../../lib/bridge/testing";
import { exchangeDesktopToken } from "./exchange";
import { followSignInLink } from "./link";

let shell: FakeShell;
let refreshes: number;
const countRefresh = () => (refreshes += 1);

beforeEach(() => {
  shell = installFakeShell();
  refreshes = 0;
  window.addEventListener(AUTH_REFRESH_EVENT, countRefresh);
});
afterEach(() => {
  window.removeEventListener(AUTH_REFRESH_EVENT, countRefresh);
  shell.uninstall();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const answer = (status: number, body: unknown) =>
  vi.fn(async () => new Response(typeof body === "string" ? body : JSON.stringify(body), { status }));

async function follow(link: unknown) {
  const setError = vi.fn();
  const onSignedIn = vi.fn();
  await followSignInLink(link, { setError, onSignedIn });
  return { setError, onSignedIn, signIns: shell.calls.filter((c) => c.name === "auth_sign_in") };
}

describe("exchangeDesktopToken", () => {
  it("posts the link's token as a bearer, without a body, and answers the desktop token", async () => {
    const fetch = answer(200, { token: "desktop-1" });
    vi.stubGlobal("fetch", fetch);
    expect(await exchangeDesktopToken("link-1")).toBe("desktop-1");
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toMatch(/\/api\/auth\/desktop-token$/);
    expect(init.method).toBe("POST");
    expect(init.headers).toEqual({ "Content-Type": "application/json", Authorization: "Bearer link-1" });
    expect(init.body).toBeUndefined();
  });

  it.each([
    [500, "Token exchange failed: 500"],
    [401, "Token exchange failed: 401"],
    [503, "Token exchange failed: 503"],
  ])("fails on status %i after one request", async (status, message) => {
    const fetch = answer(status, { error: "no" });
    vi.stubGlobal("fetch", fetch);
    await expect(exchangeDesktopToken("link-1")).rejects.toThrow(message);
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it("fails with the request's own error after one request", async () => {
    const fetch = vi.fn(async () => {
      throw new TypeError("Load failed");
    });
    vi.stubGlobal("fetch", fetch);
    await expect(exchangeDesktopToken("link-1")).rejects.toThrow("Load failed");
    expect(fetch).toHaveBeenCalledTimes(1);
  });
});

describe("followSignInLink", () => {
  const noToken = "Sign-in failed: Token exchange failed: the answer holds no usable token. Please try again.";
  it.each([
    [
      "a link token with a line feed",
      "parleywick://auth?token=link%0Asecret",
      {},
      "The sign-in link's token is malformed",
    ],
    ["a link token with a blank", "parleywick://auth?token=link+secret", {}, "The sign-in link's token is malformed"],
    ["an answer without a token", "parleywick://auth?token=link-secret", {}, noToken],
    ["a number for a token", "parleywick://auth?token=link-secret", { token: 7 }, noToken],
    ["an object for a token", "parleywick://auth?token=link-secret", { token: { a: 1 } }, noToken],
    ["a token with a line feed", "parleywick://auth?token=link-secret", { token: "desk\ntop-secret" }, noToken],
  ])("%s goes no further, and the message quotes no token", async (_case, link, body, message) => {
    vi.stubGlobal("fetch", answer(200, body));
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { setError, signIns } = await follow(link);
    expect(signIns).toEqual([]);
    const shown = setError.mock.calls.at(-1)?.[0] as string;
    expect(shown).toBe(message.startsWith("Sign-in") ? message : `Sign-in failed: ${message}. Please try again.`);
  });

  it("exchanges once, signs in natively, counts the sign-in and asks the gate to poll", async () => {
    const fetch = answer(200, { token: "desktop-1" });
    vi.stubGlobal("fetch", fetch);
    shell.handle("auth_sign_in", () => null);
    const { setError, onSignedIn, signIns } = await follow("parleywick://auth?token=link-1");
    expect(setError.mock.calls).toEqual([[null]]);
    expect(signIns.map((c) => c.args)).toEqual([{ token: "desktop-1" }]);
    expect(onSignedIn).toHaveBeenCalledTimes(1);
    expect(refreshes).toBe(1);
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["no URL", "not a url", "Failed to process sign-in callback"],
    ["no token", "parleywick://auth?other=1", undefined],
    ["an empty token", "parleywick://auth?token=", undefined],
  ])("a link with %s does nothing else", async (_case, link, message) => {
    const fetch = vi.fn();
    vi.stubGlobal("fetch", fetch);
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const { setError, onSignedIn } = await follow(link);
    expect(setError.mock.calls).toEqual(message ? [[message]] : []);
    expect(fetch).not.toHaveBeenCalled();
    expect(onSignedIn).not.toHaveBeenCalled();
    expect(refreshes).toBe(0);
    expect(log).not.toHaveBeenCalled();
  });

  it.each([
    ["a refused exchange", answer(401, {}), null, "Sign-in failed: Token exchange failed: 401. Please try again."],
    [
      "a refused native sign-in, its final full stop not doubled",
      answer(200, { token: "desktop-1" }),
      "Authentication failed. Please sign in again.",
      "Sign-in failed: Authentication failed. Please sign in again. Please try again.",
    ],
    [
      "trailing punctuation and blanks",
      answer(200, { token: "desktop-1" }),
      "Nope?! ..  ",
      "Sign-in failed: Nope. Please try again.",
    ],
    ["an unreadable answer", answer(200, "<html>"), null, undefined],
  ])("%s shows the trimmed reason", async (_case, fetch, refusal, message) => {
    vi.stubGlobal("fetch", fetch);
    shell.handle("auth_sign_in", () => {
      if (refusal === null) return null;
      throw refusal;
    });
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const { setError, onSignedIn, signIns } = await follow("parleywick://auth?token=link-secret");
    // A link is exchanged once: a failure after it is not retried with the same link.
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(signIns.length).toBeLessThanOrEqual(1);
    expect(setError.mock.calls[0]).toEqual([null]);
    const shown = setError.mock.calls[1]?.[0] as string;
    if (message) expect(shown).toBe(message);
    else expect(shown).toMatch(/^Sign-in failed: .+\. Please try again\.$/);
    expect(onSignedIn).not.toHaveBeenCalled();
    expect(refreshes).toBe(0);
    expect(log.mock.calls[0][0]).toBe("[KX] Desktop sign-in failed:");
    // Neither the link's token nor the desktop token reaches the console.
    expect(JSON.stringify(log.mock.calls.map((c) => c.map(String)))).not.toMatch(/link-secret|desktop-1/);
  });
});
