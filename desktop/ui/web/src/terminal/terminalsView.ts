// The Terminals and Projects routes' page logic that needs no drawing: which
// rows a fold hides, what a row's menu offers, which key steps where, and
// when the pane area reconnects.
//
//   const hidden = hiddenRows(rows, new Set(state.terminalCollapsed));
//   rowMenu(row)           // [{ word: "rename", label: "Rename…" }, ...]
//   stepOfKey(event)       // "next" for Alt+Shift+ArrowDown
//   const gate = new ReconnectGate();
//   if (gate.due(state.terminalPane)) setTimeout(reconnect, state.terminalPane.retryInMs);

import type { WorkstationRef } from "../app/router";
import type { TerminalPaneState, TerminalSteps, TreeRow } from "../state/terminals";

/** One flag per row: hidden under a collapsed row above it. */
export function hiddenRows(rows: readonly TreeRow[], collapsed: ReadonlySet<string>): boolean[] {
  const out = rows.map(() => false);
  if (collapsed.size === 0) return out;
  const stack: { level: number; hides: boolean }[] = [];
  rows.forEach((r, i) => {
    while (stack.length && stack[stack.length - 1].level >= r.level) stack.pop();
    const hidden = stack.length > 0 && stack[stack.length - 1].hides;
    out[i] = hidden;
    stack.push({ level: r.level, hides: hidden || collapsed.has(r.id) });
  });
  return out;
}

/** Whether the row has rows under it (the next row is deeper). */
export function hasChildren(rows: readonly TreeRow[], i: number): boolean {
  return i + 1 < rows.length && rows[i + 1].level > rows[i].level;
}

export interface SessionKey {
  namespace: string;
  name: string;
  local: boolean;
}

/** The session a row stands for; null for a row that is not a named session. */
export function sessionOf(row: TreeRow): SessionKey | null {
  if (row.kind !== "session" || !row.name) return null;
  return { namespace: row.namespace ?? "", name: row.name, local: row.local === true };
}

/**
 * The tree's named session rows, each with the workstation it stands under
 * (the nearest workstation row above at a lower level); rows under none,
 * such as this computer's, are left out.
 */
export function sessionsUnderWorkstations(
  rows: readonly Pick<TreeRow, "kind" | "level" | "namespace" | "name" | "shared">[],
): { row: (typeof rows)[number]; workstation: string }[] {
  const out: { row: (typeof rows)[number]; workstation: string }[] = [];
  const above: { level: number; kind: string; name: string }[] = [];
  for (const r of rows) {
    while (above.length > 0 && above[above.length - 1].level >= r.level) above.pop();
    above.push({ level: r.level, kind: r.kind, name: r.name ?? "" });
    if (r.kind !== "session" || !r.namespace || !r.name) continue;
    const ws = [...above].reverse().find((a) => a.kind === "workstation");
    if (ws && ws.name) out.push({ row: r, workstation: ws.name });
  }
  return out;
}

/** The workstation a session of the tree stands under, or null (this computer's, or not drawn). */
export function workstationOfSession(rows: readonly TreeRow[], key: SessionKey): WorkstationRef | null {
  if (key.local) return null;
  const above: TreeRow[] = [];
  for (const r of rows) {
    while (above.length > 0 && above[above.length - 1].level >= r.level) above.pop();
    above.push(r);
    if (r.kind !== "session" || r.local === true || r.namespace !== key.namespace || r.name !== key.name) continue;
    const ws = [...above].reverse().find((a) => a.kind === "workstation");
    return ws?.name ? { origin: ws.origin ?? "", namespace: ws.namespace ?? key.namespace, name: ws.name } : null;
  }
  return null;
}

/** The row of the terminal session a chosen share notice joins, if drawn. */
export function joinedRow(
  rows: readonly TreeRow[],
  target: { namespace: string; name: string; session: string },
): TreeRow | null {
  const found = sessionsUnderWorkstations(rows).find(
    (s) => s.workstation === target.name && s.row.namespace === target.namespace && s.row.name === target.session,
  );
  return found ? (found.row as TreeRow) : null;
}

export const sameSession = (a: SessionKey | null, b: { namespace: string; session?: string; name?: string; local?: boolean } | null | undefined) =>
  !!a && !!b && a.namespace === b.namespace && a.name === (b.session ?? b.name) && a.local === (b.local === true);

// The daemon offers a row's actions by their action words; the page knows
// these, in this order of words it shows. A word it does not know is left out.
const MENU_LABELS: Record<string, string> = {
  newSession: "New session…",
  newChild: "New session under this one…",
  newSibling: "New session beside this one…",
  newPane: "New pane",
  rename: "Rename…",
  moveUp: "Move up",
  moveDown: "Move down",
  addWorkstation: "Add a workstation…",
  removeFromProject: "Take off this project…",
  removeProject: "Remove project…",
  close: "Close session…",
};

export interface MenuEntry {
  word: string;
  label: string;
}

export function rowMenu(row: TreeRow): MenuEntry[] {
  const out: MenuEntry[] = [];
  for (const word of row.menu ?? []) {
    const label = MENU_LABELS[word];
    if (label && !out.some((e) => e.word === word)) out.push({ word, label });
  }
  // A workstation or the computer that offers to add takes a new session.
  if (row.add && (row.kind === "workstation" || row.kind === "computer") && !out.some((e) => e.word === "newSession")) {
    out.unshift({ word: "newSession", label: MENU_LABELS.newSession });
  }
  return out;
}

/** The place argument of "newTerminalSession" for a menu word. */
export function placeOf(word: string): "top" | "child" | "sibling" | "" {
  switch (word) {
    case "newSession":
      return "top";
    case "newChild":
      return "child";
    case "newSibling":
      return "sibling";
    default:
      return "";
  }
}

/**
 * The nearest row above i that takes a new session at the top of its
 * subtree (a workstation or the computer): an affordance row ("new session")
 * makes its session there.
 */
export function ownerRow(rows: readonly TreeRow[], i: number): TreeRow | null {
  for (let j = i - 1; j >= 0; j--) {
    if (rows[j].level < rows[i].level && (rows[j].kind === "workstation" || rows[j].kind === "computer")) return rows[j];
  }
  return null;
}

export type StepName = keyof TerminalSteps;

/**
 * Keyboard steps between sessions: Alt+Shift+ArrowDown and ArrowUp to the
 * next and previous session, Alt+Shift+PageDown and PageUp to the next and
 * previous workstation or project.
 */
export function stepOfKey(e: { key: string; altKey: boolean; shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }): StepName | null {
  if (!e.altKey || !e.shiftKey || e.ctrlKey || e.metaKey) return null;
  switch (e.key) {
    case "ArrowDown":
      return "next";
    case "ArrowUp":
      return "prev";
    case "PageDown":
      return "nextRoot";
    case "PageUp":
      return "prevRoot";
    default:
      return null;
  }
}

/** Lets the pane area reconnect once per relay number, when the core asks for it. */
export class ReconnectGate {
  private done = new Set<number>();

  /** Whether pane asks for a reconnect not yet made for its relay. Marks it made. */
  due(pane: TerminalPaneState | null | undefined): boolean {
    if (!pane || !(typeof pane.retryInMs === "number" && pane.retryInMs > 0)) return false;
    if (this.done.has(pane.id)) return false;
    this.done.add(pane.id);
    return true;
  }
}

/** Which kept clients to end: every one whose relay is neither shown nor parked. */
export function clientsToEnd(kept: Iterable<number>, shown: number | undefined, parked: readonly number[] | null | undefined): number[] {
  const keep = new Set(parked ?? []);
  if (shown !== undefined) keep.add(shown);
  return [...kept].filter((id) => !keep.has(id));
}

/** Whether a sequenced request (open or show) is newer than the last one acted on. */
export function newer(seq: number | undefined, last: number): boolean {
  return typeof seq === "number" && seq > last;
}
