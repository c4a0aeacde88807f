// What the Sessions route shows around its rows: the summary line of the
// scope in view, who can see a row, the namespace groups the person folds
// away, the side-view answers, and the record download's steps.
//
//   summaryOf(state)                    // "2 need you · 1 working", mine or all by scope
//   peopleOf(row)                       // [{name: "ada", role: "owner", you: true}, ...]
//   toggleGroup(collapsed, "team")      // the list "setSessionCollapsedGroups" takes
//   const d = new RecordDownload(call); await d.start(row); d.cancel();
//
// Every sentence shown is the core's; the page only picks which.

import type { CallName } from "../bridge/calls";
import type { AgentSessionRow, SessionListPerson, State } from "../state/types";
import { sessionsUnderWorkstations } from "../terminal/terminalsView";

export type SessionScope = "mine" | "shared" | "all";
export const SCOPES: readonly { id: SessionScope; label: string }[] = [
  { id: "mine", label: "Mine" },
  { id: "shared", label: "Shared with me" },
  { id: "all", label: "All I can see" },
];

/** The scope of the list; the core's empty scope is "mine". */
export const scopeOf = (s: Pick<State, "sessionScope"> | null | undefined): SessionScope =>
  (s?.sessionScope as SessionScope | undefined) || "mine";

/** The summary line of the rows in view: the user's own with "mine". */
export function summaryOf(s: State | null | undefined): { line: string; needYou: number } {
  if (!s) return { line: "", needYou: 0 };
  if (scopeOf(s) === "mine") return { line: s.sessionSummaryMine ?? "", needYou: s.sessionsNeedingPersonMine ?? 0 };
  return { line: s.sessionSummary ?? "", needYou: s.sessionsNeedingPerson ?? 0 };
}

/** The people of a row, owner first, as the core ordered them. */
export const peopleOf = (r: Pick<AgentSessionRow, "people">): SessionListPerson[] => r.people ?? [];

/** The words of a row's share mark; empty when its shares were read. */
export function shareMark(r: Pick<AgentSessionRow, "shareStatus">): string {
  if (r.shareStatus === "pending") return "Checking shares…";
  if (r.shareStatus === "unavailable") return "Shares unavailable";
  return "";
}

/** "ada (owner), you (Write), bo (Read)". */
export function peopleLine(r: Pick<AgentSessionRow, "people">): string {
  return peopleOf(r)
    .map((p) => `${p.you ? "you" : p.name || p.subject} (${p.role})`)
    .join(", ");
}

export const MAX_COLLAPSED = 32;

/** The collapsed groups after folding or unfolding id; the oldest fold is let go past the core's bound. */
export function toggleGroup(collapsed: readonly string[] | null | undefined, id: string): string[] {
  const now = [...(collapsed ?? [])];
  const at = now.indexOf(id);
  if (at >= 0) {
    now.splice(at, 1);
    return now;
  }
  if (id === "" || new TextEncoder().encode(id).length > 64) return now;
  now.push(id);
  return now.slice(-MAX_COLLAPSED);
}

/** Rows grouped by namespace, in the order the core listed them. */
export function groupRows<T extends Pick<AgentSessionRow, "namespace">>(rows: readonly T[]): { id: string; rows: T[] }[] {
  const groups = new Map<string, T[]>();
  for (const r of rows) {
    const g = groups.get(r.namespace);
    if (g) g.push(r);
    else groups.set(r.namespace, [r]);
  }
  return [...groups.entries()].map(([id, rs]) => ({ id, rows: rs }));
}

/** The answer of the side-view calls. */
export interface RouteAnswer {
  refused: boolean;
  message?: string;
  body?: unknown;
}

export type ViewState = { kind: "loading" } | { kind: "refused"; message: string } | { kind: "failed"; message: string } | { kind: "shown"; body: unknown };

/** A side view's state from its answer or its rejection. */
export function viewOf(answer: RouteAnswer | null, error?: unknown): ViewState {
  if (error !== undefined) return { kind: "failed", message: error instanceof Error ? error.message : String(error) };
  if (!answer) return { kind: "loading" };
  if (answer.refused) return { kind: "refused", message: answer.message || "This view is not available for this session." };
  return { kind: "shown", body: answer.body ?? null };
}

/** Lines of an outline body: its entries' titles, whatever their key. */
export function outlineLines(body: unknown): string[] {
  const entries = (body as { entries?: unknown; items?: unknown } | null)?.entries ?? (body as { items?: unknown } | null)?.items;
  if (!Array.isArray(entries)) return [];
  return entries.map((e) => {
    if (typeof e === "string") return e;
    const o = (e ?? {}) as Record<string, unknown>;
    const t = o.title ?? o.text ?? o.summary ?? "";
    return typeof t === "string" ? t : "";
  }).filter((t) => t !== "");
}

/** The names whose presence a namespace's rows ask for, in list order. */
export function presenceNames(rows: readonly Pick<AgentSessionRow, "namespace" | "name">[], ns: string): string[] {
  return [...new Set(rows.filter((r) => r.namespace === ns).map((r) => r.name))];
}

/** Who is present in a session, from a presence body {sessions: {name: [people]}}. */
export function presentIn(body: unknown, name: string): number {
  const sessions = (body as { sessions?: Record<string, unknown> } | null)?.sessions;
  const list = sessions?.[name];
  return Array.isArray(list) ? list.length : 0;
}

type Caller = <T = unknown>(fn: CallName, ...args: unknown[]) => Promise<T>;

export type DownloadPhase = "idle" | "saving" | "saved" | "cancelled" | "box" | "failed";

/**
 * One record download at a time: an id is prepared first, so that cancel
 * reaches the core while the record arrives or the save panel is open.
 */
export class RecordDownload {
  private id: number | null = null;
  phase: DownloadPhase = "idle";
  error = "";

  constructor(private readonly call: Caller, private readonly changed: () => void = () => undefined) {}

  async start(r: Pick<AgentSessionRow, "namespace" | "name" | "uid">): Promise<DownloadPhase> {
    if (this.phase === "saving") return this.phase;
    this.set("saving", "");
    try {
      const id = await this.call<number>("prepareSessionRecord");
      if (this.phase === "cancelled") {
        this.call("cancelSessionRecord", id).catch(() => undefined);
        return this.phase;
      }
      this.id = id;
      const word = await this.call<string>("downloadSessionRecord", id, r.namespace, r.name, r.uid);
      this.set(word === "saved" || word === "box" ? word : "cancelled", "");
    } catch (e) {
      // A cancel ends the core's download with the error that ended it.
      if (this.phase === "cancelled") return this.phase;
      this.set("failed", e instanceof Error ? e.message : String(e));
    } finally {
      this.id = null;
    }
    return this.phase;
  }

  cancel(): void {
    if (this.phase !== "saving") return;
    const id = this.id;
    this.set("cancelled", "");
    if (id !== null) this.call("cancelSessionRecord", id).catch(() => undefined);
  }

  private set(phase: DownloadPhase, error: string) {
    this.phase = phase;
    this.error = error;
    this.changed();
  }
}

/**
 * Workstations newly shared with the user since the last look. The first
 * look after a fleet read has been applied notices none: what was already
 * shared when the app started is not news. Before that (loaded false) no
 * look counts.
 */
export function newlyShared<T extends { key: string; sharedWithMe?: unknown }>(
  seen: Set<string> | null,
  rows: readonly T[],
  loaded = true,
): { seen: Set<string> | null; fresh: T[] } {
  if (!loaded) return { seen, fresh: [] };
  const now = new Set(rows.filter((r) => r.sharedWithMe === true).map((r) => r.key));
  if (seen === null) return { seen: now, fresh: [] };
  return { seen: now, fresh: rows.filter((r) => r.sharedWithMe === true && !seen.has(r.key)) };
}

/** A terminal session of another person shared with the user, in the tree. */
export interface SharedTerminalSession {
  key: string;
  sharedWithMe: true;
  namespace: string;
  workstation: string;
  session: string;
}

/** The shared session rows of a drawn terminal tree, with their workstation. */
export function sharedTerminalSessions(
  rows: readonly { kind: string; level: number; namespace?: string; name?: string; shared?: boolean }[],
): SharedTerminalSession[] {
  return sessionsUnderWorkstations(rows)
    .filter((s) => s.row.shared === true)
    .map(({ row, workstation }) => ({
      key: `${row.namespace}/${workstation}/${row.name}`,
      sharedWithMe: true,
      namespace: row.namespace ?? "",
      workstation,
      session: row.name ?? "",
    }));
}
