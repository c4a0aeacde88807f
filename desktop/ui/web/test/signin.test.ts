import { describe, expect, it } from "vitest";
import { accountRows, awaitingCode, defaultChoices, onboardingRequest } from "../src/screens/signInView";
import type { LoginRecord } from "../src/screens/signInView";

const login = (over: Partial<LoginRecord>): LoginRecord => ({
  active: false,
  userCode: "",
  verifyUrl: "",
  done: false,
  ok: false,
  error: "",
  dismissLabel: "Cancel",
  failure: "",
  canReopen: false,
  codeInSteps: false,
  ...over,
});

describe("onboarding choices", () => {
  it("asks for what the computer lacks and keeps the summary's own state", () => {
    expect(
      defaultChoices({ loggedIn: true, autoStartOn: false, sshInstalled: true, usageEnabled: false, hasRuntime: false }),
    ).toEqual({ login: false, autoStart: true, sshConfig: false, usageSummary: false, local: true });
  });
  it("always sends the summary choice, on or off", () => {
    const req = onboardingRequest({ login: true, autoStart: false, sshConfig: false, usageSummary: false, local: false });
    expect(req).toEqual({ login: true, local: false, sshConfig: false, autoStart: false, usageSummary: false });
    expect(Object.keys(req)).toContain("usageSummary");
  });
});

describe("sign-in sheet", () => {
  it.each([
    [login({ active: true, userCode: "AB-12" }), true],
    [login({ active: true }), false],
    [login({ active: false, done: true, userCode: "AB-12" }), false],
    [undefined, false],
  ])("awaits the code: %#", (l, want) => {
    expect(awaitingCode(l)).toBe(want);
  });
});

describe("account rows", () => {
  it("puts signed-in control planes first and keeps order within each", () => {
    const rows = accountRows([
      { name: "a", loggedIn: false },
      { name: "b", loggedIn: true },
      { name: "c", loggedIn: false },
      { name: "d", loggedIn: true },
    ]);
    expect(rows.map((r) => r.name)).toEqual(["b", "d", "a", "c"]);
    expect(accountRows(null)).toEqual([]);
  });
});
