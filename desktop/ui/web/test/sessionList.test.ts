import { describe, expect, it, vi } from "vitest";
import { drawerWidthArg, listOf, paneCall } from "../src/screens/SessionAside";
import { groupRows, newlyShared, sharedTerminalSessions, outlineLines, peopleLine, presentIn, RecordDownload, shareMark, summaryOf, toggleGroup, viewOf } from "../src/screens/sessionListView";
import type { State } from "../src/state/types";

const state = (o: Partial<State>) => o as State;

describe("session list", () => {
  it("shows the summary of the scope in view", () => {
    const s = { sessionSummary: "3 working", sessionsNeedingPerson: 2, sessionSummaryMine: "1 working", sessionsNeedingPersonMine: 0 };
    expect(summaryOf(state({ ...s }))).toEqual({ line: "1 working", needYou: 0 });
    expect(summaryOf(state({ ...s, sessionScope: "mine" }))).toEqual({ line: "1 working", needYou: 0 });
    expect(summaryOf(state({ ...s, sessionScope: "all" }))).toEqual({ line: "3 working", needYou: 2 });
    expect(summaryOf(state({ ...s, sessionScope: "shared" }))).toEqual({ line: "3 working", needYou: 2 });
    expect(summaryOf(null)).toEqual({ line: "", needYou: 0 });
  });

  it("words people and share marks", () => {
    const people = [
      { subject: "user:ada", name: "ada", role: "owner", you: true },
      { subject: "user:bo@x", name: "bo", role: "Write" },
      { subject: "group:ops", name: "", role: "Read" },
    ];
    expect(peopleLine({ people })).toBe("you (owner), bo (Write), group:ops (Read)");
    expect(peopleLine({})).toBe("");
    const cases: [string | undefined, string][] = [
      ["pending", "Checking shares…"],
      ["unavailable", "Shares unavailable"],
      [undefined, ""],
      ["", ""],
    ];
    for (const [status, want] of cases) expect(shareMark({ shareStatus: status })).toBe(want);
  });

  it("folds groups within the core's bounds", () => {
    expect(toggleGroup(undefined, "team")).toEqual(["team"]);
    expect(toggleGroup(["team", "ops"], "team")).toEqual(["ops"]);
    expect(toggleGroup(["a"], "")).toEqual(["a"]);
    expect(toggleGroup([], "x".repeat(65))).toEqual([]);
    const full = Array.from({ length: 32 }, (_, i) => `g${i}`);
    const next = toggleGroup(full, "new");
    expect(next).toHaveLength(32);
    expect(next[0]).toBe("g1");
    expect(next.at(-1)).toBe("new");
    expect(groupRows([{ namespace: "b" }, { namespace: "a" }, { namespace: "b" }]).map((g) => [g.id, g.rows.length])).toEqual([
      ["b", 2],
      ["a", 1],
    ]);
  });

  it("reads side-view answers", () => {
    expect(viewOf(null)).toEqual({ kind: "loading" });
    expect(viewOf({ refused: true, message: "not allowed" })).toEqual({ kind: "refused", message: "not allowed" });
    expect(viewOf({ refused: false, body: { a: 1 } })).toEqual({ kind: "shown", body: { a: 1 } });
    expect(viewOf(null, new Error("the daemon's local API did not answer: gone"))).toEqual({ kind: "failed", message: "the daemon's local API did not answer: gone" });
    expect(outlineLines({ entries: [{ title: "Plan" }, "Fix", { text: "Test" }, {}] })).toEqual(["Plan", "Fix", "Test"]);
    expect(outlineLines({ session: { uid: "u1" } })).toEqual([]);
    expect(listOf({ notes: [{ text: "check logs" }] }, "notes")).toEqual(["check logs"]);
    expect(listOf([{ name: "ada", role: "Write" }], "people")).toEqual(["ada · Write"]);
    expect(presentIn({ sessions: { s1: [{}, {}] } }, "s1")).toBe(2);
    expect(presentIn(null, "s1")).toBe(0);
    expect(paneCall("outline", { namespace: "team", name: "s1", uid: "u1" })).toEqual(["sessionOutline", "team", "s1", "u1", 0, 0]);
    expect(paneCall("people", { namespace: "team", name: "s1", uid: "u1" })).toEqual(["sessionPeople", "team", "s1", "u1"]);
  });

  it("takes a drawer width the core accepts", () => {
    const cases: [string, string | null][] = [
      ["", "0"],
      ["0", "0"],
      ["400", "400"],
      ["10000", "10000"],
      ["399", null],
      ["10001", null],
      ["wide", null],
      ["+500", null],
    ];
    for (const [text, want] of cases) expect(drawerWidthArg(text)).toBe(want);
  });

  it("notices only workstations shared after the first look", () => {
    const first = newlyShared(null, [{ key: "a", sharedWithMe: true }, { key: "b" }]);
    expect(first.fresh).toEqual([]);
    const second = newlyShared(first.seen, [{ key: "a", sharedWithMe: true }, { key: "b", sharedWithMe: true }, { key: "c", sharedWithMe: false }]);
    expect(second.fresh.map((r) => r.key)).toEqual(["b"]);
    // A share taken back and given again is new again.
    const third = newlyShared(second.seen, [{ key: "b", sharedWithMe: true }]);
    const fourth = newlyShared(third.seen, [{ key: "a", sharedWithMe: true }, { key: "b", sharedWithMe: true }]);
    expect(fourth.fresh.map((r) => r.key)).toEqual(["a"]);
  });

  it("finds shared terminal sessions under their workstation in the tree", () => {
    const rows = [
      { kind: "workstation", level: 0, namespace: "team", name: "web" },
      { kind: "session", level: 1, namespace: "team", name: "mine" },
      { kind: "session", level: 1, namespace: "team", name: "pair", shared: true },
      { kind: "project", level: 0, name: "docs" },
      { kind: "session", level: 1, namespace: "team", name: "orphan", shared: true },
      { kind: "workstation", level: 0, namespace: "ops", name: "db" },
      { kind: "folder", level: 1, name: "x" },
      { kind: "session", level: 2, namespace: "ops", name: "deep", shared: true },
    ];
    expect(sharedTerminalSessions(rows).map((t) => [t.key, t.workstation, t.session])).toEqual([
      ["team/web/pair", "web", "pair"],
      ["ops/db/deep", "db", "deep"],
    ]);
    // The first tree is not news; a session shared later is.
    const first = newlyShared(null, sharedTerminalSessions(rows.slice(0, 2)));
    const next = newlyShared(first.seen, sharedTerminalSessions(rows));
    expect(next.fresh.map((t) => t.key)).toEqual(["team/web/pair", "ops/db/deep"]);
  });

  it("takes its first look only once a fleet read was applied", () => {
    // Pushes before the first fleet read hold no rows: the rows that then
    // arrive were shared before the app started and are not news.
    const early = newlyShared(null, [], false);
    expect(early).toEqual({ seen: null, fresh: [] });
    const late = newlyShared(early.seen, [{ key: "a", sharedWithMe: true }], false);
    expect(late.fresh).toEqual([]);
    const first = newlyShared(late.seen, [{ key: "a", sharedWithMe: true }], true);
    expect(first.fresh).toEqual([]);
    const next = newlyShared(first.seen, [{ key: "a", sharedWithMe: true }, { key: "b", sharedWithMe: true }], true);
    expect(next.fresh.map((r) => r.key)).toEqual(["b"]);
  });
});

describe("record download", () => {
  const row = { namespace: "team", name: "s1", uid: "u1" };

  it("prepares an id, downloads with it and reports the word", async () => {
    const call = vi.fn(async (fn: string) => (fn === "prepareSessionRecord" ? 7 : "saved"));
    const d = new RecordDownload(call as never);
    expect(await d.start(row)).toBe("saved");
    expect(call.mock.calls).toEqual([["prepareSessionRecord"], ["downloadSessionRecord", 7, "team", "s1", "u1"]]);
  });

  it("cancels by id while the record arrives", async () => {
    let reject: (e: Error) => void = () => undefined;
    const call = vi.fn((fn: string) => {
      if (fn === "prepareSessionRecord") return Promise.resolve(3);
      if (fn === "downloadSessionRecord") return new Promise((_, r) => (reject = r));
      return Promise.resolve(null);
    });
    const d = new RecordDownload(call as never);
    const done = d.start(row);
    await vi.waitFor(() => expect(call).toHaveBeenCalledTimes(2));
    d.cancel();
    expect(call).toHaveBeenLastCalledWith("cancelSessionRecord", 3);
    reject(new Error("context canceled"));
    expect(await done).toBe("cancelled");
    expect(d.error).toBe("");
  });

  it("cancels an id that arrives after the cancel, and reports failures", async () => {
    let resolveID: (n: number) => void = () => undefined;
    const call = vi.fn((fn: string) => (fn === "prepareSessionRecord" ? new Promise((r) => (resolveID = r)) : Promise.resolve(null)));
    const d = new RecordDownload(call as never);
    const done = d.start(row);
    d.cancel();
    resolveID(9);
    expect(await done).toBe("cancelled");
    expect(call.mock.calls.map((c) => c[0])).toEqual(["prepareSessionRecord", "cancelSessionRecord"]);

    const failing = new RecordDownload((async (fn: string) => {
      if (fn === "prepareSessionRecord") return 1;
      throw new Error("this version of the app cannot save files");
    }) as never);
    expect(await failing.start(row)).toBe("failed");
    expect(failing.error).toBe("this version of the app cannot save files");
  });
});
