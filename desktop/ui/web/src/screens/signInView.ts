// The records of the sign-in sheet, the first-run checklist and the account
// page as the core pushes them, and the little the page works out itself:
// the record "runOnboarding" takes from the person's choices.

import type { OriginRow } from "../state/types";

export interface LoginRecord {
  active: boolean;
  userCode: string;
  verifyUrl: string;
  done: boolean;
  ok: boolean;
  error: string;
  dismissLabel: string;
  failure: string;
  canReopen: boolean;
  codeInSteps: boolean;
}

export interface OnboardingStep {
  key: string;
  label: string;
  status: string;
  detail: string;
  stateLabel: string;
  class: string;
}

export interface CheckRow {
  label: string;
  class: string;
  sentence: string;
}

export interface SetupCheck {
  daemon: CheckRow;
  local: CheckRow;
  cloud: CheckRow;
}

export interface SetupItem {
  state: string;
  code?: string;
  line: string;
  sub?: string;
  failedTitle?: string;
  retryLabel?: string;
}

export interface SetupItems {
  daemon: SetupItem;
  keep: SetupItem;
  otherRuntimeName?: string;
  local: SetupItem;
  sshconfig: SetupItem;
  autostart: SetupItem;
}

export interface LaunchAtLogin {
  on: boolean;
  canChange: boolean;
  description: string;
}

export interface UsageSummary {
  known: boolean;
  enabled: boolean;
  signedIn: boolean;
}

/** What the person ticked on the first-run board. */
export interface OnboardingChoices {
  login: boolean;
  autoStart: boolean;
  sshConfig: boolean;
  usageSummary: boolean;
  local: boolean;
}

/** The record "runOnboarding" takes. The summary step always runs: the choice is on or off. */
export function onboardingRequest(c: OnboardingChoices): Record<string, boolean> {
  return {
    login: c.login,
    local: c.local,
    sshConfig: c.sshConfig,
    autoStart: c.autoStart,
    usageSummary: c.usageSummary,
  };
}

/** The first choices: everything this computer still lacks. */
export function defaultChoices(facts: {
  loggedIn: boolean;
  autoStartOn: boolean;
  sshInstalled: boolean;
  usageEnabled: boolean;
  hasRuntime: boolean;
}): OnboardingChoices {
  return {
    login: !facts.loggedIn,
    autoStart: !facts.autoStartOn,
    sshConfig: !facts.sshInstalled,
    usageSummary: facts.usageEnabled,
    local: !facts.hasRuntime,
  };
}

/** Whether the sheet still waits for the person (the code is to be typed). */
export function awaitingCode(login: LoginRecord | undefined): boolean {
  return !!login && login.active && !login.done && login.userCode !== "";
}

/** The signed-in control planes first, then the others, each kept in the core's order. */
export function accountRows(origins: OriginRow[] | null | undefined): OriginRow[] {
  const rows = origins ?? [];
  return [...rows.filter((o) => o.loggedIn), ...rows.filter((o) => !o.loggedIn)];
}
