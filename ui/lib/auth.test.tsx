import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { isStatusFresh, useAuth } from "./auth";
import type { AuthStatus } from "./bridge";

afterEach(cleanup);

const status = (state: AuthStatus["state"], age: number | undefined): AuthStatus => ({
  state,
  profile: "prod",
  is_nonprod: false,
  current_state_since_secs_ago: age,
});

describe("isStatusFresh with 300 seconds", () => {
  it.each([
    ["authenticated at 0 s", status("authenticated", 0), true],
    ["authenticated at 300 s", status("authenticated", 300), true],
    ["authenticated at 301 s", status("authenticated", 301), false],
    ["locked however recent", status("locked", 0), false],
    ["signed out", status("signed_out", 0), false],
    ["without an age", status("authenticated", undefined), false],
    [
      "with a null age",
      { ...status("authenticated", 0), current_state_since_secs_ago: null } as unknown as AuthStatus,
      false,
    ],
    ["without a status", null, false],
  ])("%s", (_case, given, fresh) => {
    expect(isStatusFresh(given, 300)).toBe(fresh);
  });
});

describe("useAuth", () => {
  it("fails outside the gate", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    function Reader() {
      useAuth();
      return null;
    }
    expect(() => render(<Reader />)).toThrow("useAuth must be used within <AuthGate>");
    vi.restoreAllMocks();
  });
});
