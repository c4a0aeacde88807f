import { afterEach, describe, expect, it, vi } from "vitest";
import type { TerminalPaneState, TreeRow } from "../src/state/terminals";
import { PaneArea } from "../src/terminal/paneArea";
import { ReconnectGate, clientsToEnd, hasChildren, hiddenRows, joinedRow, ownerRow, rowMenu, stepOfKey } from "../src/terminal/terminalsView";

const row = (id: string, level: number, extra: Partial<TreeRow> = {}): TreeRow => ({ id, kind: "session", level, label: id, ...extra });

describe("terminal tree view", () => {
  it("finds the session a chosen share notice joins under its workstation", () => {
    const rows = [
      { id: "computer/", kind: "computer", level: 0, label: "This computer" },
      { id: "localSession/local/pair", kind: "session", level: 1, label: "pair", namespace: "local", name: "pair", local: true },
      { id: "workstation/team/web", kind: "workstation", level: 0, label: "web", namespace: "team", name: "web" },
      { id: "session/team/pair", kind: "session", level: 1, label: "pair", namespace: "team", name: "pair", shared: true },
      { id: "workstation/team/db", kind: "workstation", level: 0, label: "db", namespace: "team", name: "db" },
      { id: "session/team/pair@db", kind: "session", level: 1, label: "pair", namespace: "team", name: "pair" },
    ] as TreeRow[];
    const cases: [{ namespace: string; name: string; session: string }, string | null][] = [
      [{ namespace: "team", name: "web", session: "pair" }, "session/team/pair"],
      [{ namespace: "team", name: "db", session: "pair" }, "session/team/pair@db"],
      [{ namespace: "ops", name: "web", session: "pair" }, null],
      [{ namespace: "team", name: "web", session: "gone" }, null],
      // Not under a workstation: this computer's sessions are never joined.
      [{ namespace: "local", name: "", session: "pair" }, null],
    ];
    for (const [target, id] of cases) expect(joinedRow(rows, target)?.id ?? null).toBe(id);
  });

  it("hides what lies under a collapsed row, down to the next row at its level", () => {
    const rows = [row("a", 0), row("b", 1), row("c", 2), row("d", 1), row("e", 0)];
    const cases: { collapsed: string[]; hidden: boolean[] }[] = [
      { collapsed: [], hidden: [false, false, false, false, false] },
      { collapsed: ["a"], hidden: [false, true, true, true, false] },
      { collapsed: ["b"], hidden: [false, false, true, false, false] },
      // A fold under a folded row changes nothing more.
      { collapsed: ["a", "b"], hidden: [false, true, true, true, false] },
      { collapsed: ["e", "gone"], hidden: [false, false, false, false, false] },
    ];
    for (const c of cases) expect(hiddenRows(rows, new Set(c.collapsed)), c.collapsed.join()).toEqual(c.hidden);
    expect(rows.map((_, i) => hasChildren(rows, i))).toEqual([true, true, false, false, false]);
  });

  it("offers the menu words it knows, once, in the daemon's order, and a new session on rows that add", () => {
    expect(rowMenu(row("s", 1, { menu: ["close", "frobnicate", "rename", "moveDown", "close"] })).map((e) => e.word)).toEqual([
      "close",
      "rename",
      "moveDown",
    ]);
    expect(rowMenu(row("w", 0, { kind: "workstation", add: true, menu: ["removeFromProject"] })).map((e) => e.word)).toEqual([
      "newSession",
      "removeFromProject",
    ]);
    expect(rowMenu(row("s", 1, { add: true }))).toEqual([]);
  });

  it("finds the workstation an affordance row makes its session on", () => {
    const rows = [row("w", 0, { kind: "workstation" }), row("s", 1), row("t", 2), row("new", 1, { kind: "newSession", fixed: true })];
    expect(ownerRow(rows, 3)?.id).toBe("w");
    expect(ownerRow(rows, 0)).toBeNull();
  });

  it("steps only with Alt and Shift and no other modifier", () => {
    const k = (key: string, m: Partial<{ altKey: boolean; shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }> = {}) =>
      stepOfKey({ key, altKey: true, shiftKey: true, ctrlKey: false, metaKey: false, ...m });
    expect([k("ArrowDown"), k("ArrowUp"), k("PageDown"), k("PageUp"), k("ArrowLeft")]).toEqual(["next", "prev", "nextRoot", "prevRoot", null]);
    expect([k("ArrowDown", { shiftKey: false }), k("ArrowDown", { ctrlKey: true }), k("ArrowDown", { metaKey: true })]).toEqual([null, null, null]);
  });
});

const pane = (id: number, retryInMs?: number): TerminalPaneState => ({
  id,
  namespace: "team",
  session: "dev",
  pane: "main",
  phase: "ended",
  label: "",
  retryInMs,
});

describe("pane area", () => {
  afterEach(() => vi.useRealTimers());

  it("reconnects once per relay number after the delay the pane asks for", () => {
    const gate = new ReconnectGate();
    expect([gate.due(pane(1)), gate.due(pane(1, 1000)), gate.due(pane(1, 2000)), gate.due(pane(2, 1000)), gate.due(null)]).toEqual([
      false,
      true,
      false,
      true,
      false,
    ]);
  });

  it("opens the same pane with reconnect set, and only when the delay has passed", async () => {
    vi.useFakeTimers();
    const calls: unknown[][] = [];
    const area = new PaneArea(
      (async (fn: string, ...args: unknown[]) => {
        calls.push([fn, ...args]);
        return { id: 9, pane: "main" };
      }) as never,
      async () => {
        throw new Error("no client in this test");
      },
      () => undefined,
    );
    area.update({ terminalPane: pane(4, 2000) });
    area.update({ terminalPane: pane(4, 2000) });
    await vi.advanceTimersByTimeAsync(1999);
    expect(calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toEqual([["openTerminalPane", "team", "dev", "main", true, false]]);
    area.update({ terminalPane: { ...pane(5, 1000), local: true } });
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls.at(-1)).toEqual(["openTerminalPane", "team", "dev", "main", true, true]);
    expect(calls).toHaveLength(2);
  });

  it("acts on each show and open request once, and not on those pushed before it looked", async () => {
    const calls: unknown[][] = [];
    const area = new PaneArea(
      (async (fn: string, ...args: unknown[]) => {
        calls.push([fn, ...args]);
        return fn === "openTerminalPane" ? { id: 1, pane: "" } : true;
      }) as never,
      async () => {
        throw new Error("no client");
      },
      () => undefined,
    );
    const open = (seq: number) => ({ seq, id: "session/team/dev", namespace: "team", session: "dev" });
    area.seen({ terminalOpen: open(3) });
    area.update({ terminalOpen: open(3) });
    area.update({ terminalOpen: open(4) });
    area.update({ terminalOpen: open(4) });
    await Promise.resolve();
    expect(calls).toEqual([
      ["selectTerminalRow", "session/team/dev"],
      ["openTerminalPane", "team", "dev", "", false, false],
    ]);
  });

  it("ends the clients of relays neither shown nor parked", () => {
    expect(clientsToEnd([1, 2, 3, 4], 3, [1])).toEqual([2, 4]);
    expect(clientsToEnd([1, 2], undefined, null)).toEqual([1, 2]);
  });
});

describe("closing the shown pane and its links", () => {
  const area = (answer: unknown) => {
    const calls: unknown[][] = [];
    const reported: unknown[] = [];
    const a = new PaneArea(
      (async (fn: string, ...args: unknown[]) => {
        calls.push([fn, ...args]);
        if (fn === "openTerminalLink" && args[0] === "file:///etc/passwd") throw new Error("only an http or https address with a host opens from a terminal pane");
        return fn === "openTerminalPane" ? answer : true;
      }) as never,
      async () => {
        throw new Error("no client");
      },
      (err) => reported.push(err),
    );
    return { a, calls, reported };
  };

  it("names the shown relay with its showing count, and does nothing with none shown", async () => {
    const { a, calls } = area({ id: 7, pane: "main", showing: 2 });
    await a.close(false);
    expect(calls).toEqual([]);
    await a.open({ namespace: "team", name: "dev", local: false }, "main", false);
    await a.close(true);
    expect(calls.at(-1)).toEqual(["closeTerminalPane", 7, true, 2]);
    await a.close(false);
    expect(calls.at(-1)).toEqual(["closeTerminalPane", 7, false, 2]);
    expect(a.shownRelay()).toBeUndefined();
  });

  it("hands a clicked link to the core and shows its refusal", async () => {
    const { a, calls, reported } = area({ id: 1, pane: "" });
    for (const uri of ["https://example.test/a b", "file:///etc/passwd", "", 42, undefined]) a.openLink(uri);
    await new Promise((r) => setTimeout(r, 0));
    expect(calls).toEqual([
      ["openTerminalLink", "https://example.test/a b"],
      ["openTerminalLink", "file:///etc/passwd"],
    ]);
    expect(reported.map(String)).toEqual(["Error: only an http or https address with a host opens from a terminal pane"]);
  });
});
