// What the Sessions route shows of the core's session rows, and which page
// call each verb makes:
//
//   sessionTitle(row)                // the display name, else the name
//   for (const v of sessionVerbs(row)) button(v.label, v.enabled, v.why)
//   call(...verbCall(v.id, row))     // ["stopSession", ns, name, uid]
//
// The core decides what a row permits (its can… fields and their why
// sentences); the page only words the buttons and maps them to calls.

import type { CallName } from "../bridge/calls";
import type { AgentSessionRow } from "../state/types";

/** A row's identity: one incarnation of a session on one control plane. */
export const sessionRowKey = (r: Pick<AgentSessionRow, "origin" | "namespace" | "name" | "uid">) =>
  `${r.origin ?? ""}|${r.namespace}/${r.name}/${r.uid}`;

/** The core's busy mark while a verb on this session runs. */
export const sessionBusyKey = (r: Pick<AgentSessionRow, "namespace" | "name" | "uid">) =>
  `session:${r.namespace}/${r.name}/${r.uid}`;

export const sessionTitle = (r: Pick<AgentSessionRow, "displayName" | "name">) => r.displayName || r.name;

export function sessionBusy(r: AgentSessionRow, busy: Record<string, boolean> | null | undefined): boolean {
  return busy?.[sessionBusyKey(r)] === true;
}

/** It cannot go on until a person answers its permission request. */
export const sessionBlocked = (r: Pick<AgentSessionRow, "needsPerson" | "pendingKind">) =>
  r.needsPerson && r.pendingKind === "permission";

/** The tint of a phase, in the tints the status pills know. */
export function phaseTint(phase: string): string {
  switch (phase) {
    case "Running":
      return "running";
    case "Failed":
      return "error";
    case "Done":
    case "Stopped":
      return "stopped";
    case "":
      return "info";
    default:
      return "transitive";
  }
}

export type VerbId = "done" | "stop" | "resume" | "restart" | "rename" | "delete";

export interface SessionVerb {
  id: VerbId;
  label: string;
  enabled: boolean;
  /** Why a verb is held back, in the core's words; empty when enabled. */
  why: string;
  /** Rename and delete ask first. */
  confirm: boolean;
}

/** The verbs of one row, in reading order; busy holds every one. */
export function sessionVerbs(r: AgentSessionRow, busy = false): SessionVerb[] {
  const gated = (id: VerbId, label: string, can: boolean, why: string | undefined): SessionVerb => ({
    id,
    label,
    enabled: can && !busy,
    why: can ? "" : why || "",
    confirm: false,
  });
  return [
    gated("done", "Mark done", r.canMarkDone, r.canMarkDoneWhy),
    gated("stop", "Stop", r.canStop, r.canStopWhy),
    gated("resume", "Resume", r.canResume, r.canResumeWhy),
    gated("restart", "Restart", r.canRestart, r.canRestartWhy),
    { id: "rename", label: "Rename", enabled: !busy, why: "", confirm: true },
    { id: "delete", label: "Delete", enabled: !busy, why: "", confirm: true },
  ];
}

const VERB_CALLS: Record<Exclude<VerbId, "rename">, CallName> = {
  done: "markSessionDone",
  stop: "stopSession",
  resume: "resumeSession",
  restart: "restartSession",
  delete: "deleteSession",
};

/** The page call of a verb: its name and positional arguments. */
export function verbCall(
  id: VerbId,
  r: Pick<AgentSessionRow, "namespace" | "name" | "uid">,
  displayName = "",
): [CallName, ...unknown[]] {
  if (id === "rename") return ["setSessionDisplayName", r.namespace, r.name, r.uid, displayName];
  return [VERB_CALLS[id], r.namespace, r.name, r.uid];
}

/** "12k of 200k context" from the core's counts; empty without a window. */
export function contextText(w: AgentSessionRow["contextWindow"]): string {
  if (!w || w.size <= 0) return "";
  return `${abbrev(w.used)} of ${abbrev(w.size)} context`;
}

function abbrev(n: number): string {
  if (n < 1000) return String(n);
  if (n < 1_000_000) return `${Math.round(n / 1000)}k`;
  return `${(n / 1_000_000).toFixed(1)}M`;
}

/** Who the row belongs to, as the list shows it. */
export function ownerText(r: AgentSessionRow): string {
  if (r.mine) return "You";
  return r.ownerDisplay || r.owner || "";
}
