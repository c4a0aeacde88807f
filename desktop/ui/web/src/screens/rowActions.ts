// Which buttons a workstation row offers and which page call each one makes.
//
// The core decides what a row permits (its can-flags) and how each action is
// labelled; the page only maps an action to its call:
//
//   for (const a of rowButtons(row)) render(a.action.label, () => call(...callFor(a.kind, row)));

import type { CallName } from "../bridge/calls";
import type { RowAction, WorkstationRow } from "../state/types";

export type ActionKind = "start" | "stop" | "restart" | "shell" | "editor" | "duplicate" | "delete";

export interface RowButton {
  kind: ActionKind;
  action: RowAction;
}

/** The power verbs shown as the row's main buttons, in reading order. */
export function powerButtons(row: WorkstationRow): RowButton[] {
  const out: RowButton[] = [];
  if (row.canStart) out.push({ kind: "start", action: row.startAction });
  if (row.canStop) out.push({ kind: "stop", action: row.stopAction });
  if (row.canRestart) out.push({ kind: "restart", action: row.restartAction });
  return out.filter((b) => b.action && b.action.label !== "");
}

/** The tools for a running workstation: a shell and the editor. */
export function openButtons(row: WorkstationRow): RowButton[] {
  const out: RowButton[] = [];
  if (row.canShell) out.push({ kind: "shell", action: row.shellAction });
  if (row.canEditor) out.push({ kind: "editor", action: row.editorAction });
  return out.filter((b) => b.action && b.action.label !== "");
}

/** The less frequent actions, kept in the row's menu. */
export function menuButtons(row: WorkstationRow): RowButton[] {
  const out: RowButton[] = [];
  if (row.canDuplicate && !row.isRuntime) out.push({ kind: "duplicate", action: row.duplicateAction });
  if (row.canDelete) out.push({ kind: "delete", action: row.deleteAction });
  return out.filter((b) => b.action && b.action.label !== "");
}

/** The page call of a direct action: its name and positional arguments. */
export function callFor(kind: Exclude<ActionKind, "duplicate">, row: WorkstationRow): [CallName, ...unknown[]] {
  const ws = [row.namespace, row.name] as const;
  switch (kind) {
    case "start":
      return ["startWorkstation", ...ws];
    case "stop":
      return ["stopWorkstation", ...ws];
    case "restart":
      return ["restartWorkstation", ...ws];
    case "shell":
      return ["openShell", ...ws];
    case "editor":
      return ["openEditor", ...ws];
    case "delete":
      // The local runtime's delete also removes its configuration, so the core
      // serves it under its own call.
      return row.deleteAction?.id === "deleteLocalRuntime" ? ["deleteLocalRuntime"] : ["deleteWorkstation", ...ws];
  }
}

/** A row is busy while any action on it runs; an opening editor counts too. */
export function rowBusy(row: WorkstationRow, busy: Record<string, boolean> | null | undefined): boolean {
  if (row.busy) return true;
  const key = `${row.namespace}/${row.name}`;
  return busy?.[key] === true;
}

/** The record "copyWorkstation" takes. */
export function copyRequest(row: WorkstationRow, newName: string) {
  return { namespace: row.namespace, source: row.name, name: newName };
}

export const TINTS = ["running", "transitive", "stopped", "error", "warn", "info"] as const;

/** The core's tint word, reduced to one the stylesheet knows. */
export function tintOf(word: string): (typeof TINTS)[number] {
  return (TINTS as readonly string[]).includes(word) ? (word as (typeof TINTS)[number]) : "stopped";
}
