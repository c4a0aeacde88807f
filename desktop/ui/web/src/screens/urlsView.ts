// What the Requested URLs page draws from the core's urlOpens document:
// the sections in their order and the actions of a waiting row. Pure, so
// the page tests check it without a browser.

import type { CallName } from "../bridge/calls";
import type { URLOpens, URLRow } from "../state/types";

export interface URLSection {
  id: "queued" | "recent" | "ignored";
  title: string;
  rows: URLRow[];
}

const TITLES: Record<URLSection["id"], string> = {
  queued: "Waiting for you",
  recent: "Recent",
  ignored: "Ignored",
};

/** Waiting rows first, then the history split by its group; empty sections are left out. */
export function urlSections(u: URLOpens | undefined): URLSection[] {
  if (!u) return [];
  const history = u.history ?? [];
  const sections: URLSection[] = [
    { id: "queued", title: TITLES.queued, rows: u.queue ?? [] },
    { id: "recent", title: TITLES.recent, rows: history.filter((r) => r.group !== "ignored") },
    { id: "ignored", title: TITLES.ignored, rows: history.filter((r) => r.group === "ignored") },
  ];
  return sections.filter((s) => s.rows.length > 0);
}

export interface URLAction {
  id: "approve" | "deny" | "openAll";
  label: string;
  call: [CallName, string];
  disabled: boolean;
}

/** A waiting row's buttons: approve and deny, and open-all where the core allows it; none while busy. */
export function urlActions(row: URLRow): URLAction[] {
  if (!row.canApprove) return [];
  const disabled = row.busy === true;
  const actions: URLAction[] = [
    { id: "approve", label: "Approve", call: ["approveURLOpen", row.id], disabled },
    { id: "deny", label: "Deny", call: ["denyURLOpen", row.id], disabled },
  ];
  if (row.canOpenAll) {
    actions.push({
      id: "openAll",
      label: "Open all for a minute",
      call: ["openURLsFromWorkstation", row.workstation],
      disabled,
    });
  }
  return actions;
}

export const DEFAULT_ACTIONS = [
  { value: "open", label: "Open" },
  { value: "queue", label: "Queue" },
  { value: "ignore", label: "Ignore" },
] as const;

/** Whether the default action can be changed now. */
export function defaultLocked(u: URLOpens | undefined): boolean {
  return !u || u.defaultBusy === true || !u.default.canChange;
}
