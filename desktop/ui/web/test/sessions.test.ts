import { describe, expect, it } from "vitest";
import { catchUpFrom, conversationItems, frameKey, streamEnded } from "../src/screens/conversationView";
import { sessionBlocked, sessionVerbs, verbCall } from "../src/screens/sessionsView";
import type { AgentSessionRow } from "../src/state/types";

const ev = (seq: number, text: string, update = "agent_message_chunk", run = 1) => ({ event: { run, seq, update, content: { type: "text", text } } });
const live = (delivery: number, line: unknown) => ({ delivery, line });
const frameLine = (frame: unknown, extra: Record<string, unknown> = {}) => ({ v: 1, kind: "frame", frame, ...extra });
const texts = (items: { text: string }[]) => items.map((i) => i.text);

describe("conversation lines", () => {
  it("joins history and live lines, each positioned frame once", () => {
    const history = [ev(1, "hi", "user_message_chunk"), ev(2, "Hel"), ev(3, "lo")];
    const lines = [
      live(1, { v: 1, kind: "hello", namespace: "team", session: "s1", uid: "u1" }),
      live(2, frameLine(ev(3, "lo"))), // already in the history
      live(3, frameLine(ev(4, " there"))),
      live(4, frameLine({ transition: { run: 1, seq: 1, lifecycle: "idle" } })),
    ];
    const items = conversationItems(history, lines);
    expect(items.map((i) => i.kind)).toEqual(["event", "event", "transition"]);
    expect(texts(items)).toEqual(["hi", "Hello there", "Session idle"]);
  });

  it("keeps events and transitions of the same position apart, and frames without one", () => {
    const items = conversationItems(
      [ev(1, "a", "agent_message"), { transition: { run: 1, seq: 1, lifecycle: "running" } }, { note: { text: "n1" } }, { note: { text: "n1" } }],
      [],
    );
    expect(texts(items)).toEqual(["a", "Session running", "n1", "n1"]);
    expect(new Set(items.map((i) => i.id)).size).toBe(4);
  });

  it.each([
    [{ state: "complete", frames: 3 }, "Some messages were missed (restart); 3 recovered from the transcript.", false],
    [{ state: "partial", frames: 1 }, "Some messages were missed (restart); 1 recovered, some could not be.", true],
    [{ state: "failed", frames: 0 }, "Some messages were missed (restart); they could not be recovered.", true],
    [undefined, "Some messages were missed (restart).", false],
  ])("draws a gap with its recovery %j", (recovery, text, failed) => {
    const [item] = conversationItems([], [live(1, frameLine({ gap: { cause: "restart", afterRun: 1, afterSeq: 2 } }, recovery ? { recovery } : {}))]);
    expect(item).toMatchObject({ kind: "gap", text, failed });
  });

  it("shows refused input and the goodbye, not accepted results or the hello", () => {
    const lines = [
      live(1, { v: 1, kind: "hello" }),
      live(2, { v: 1, kind: "result", line: 1, accepted: true, input: 4 }),
      live(3, { v: 1, kind: "result", line: 2, accepted: false, reason: "busy" }),
      live(4, { v: 1, kind: "bye", reason: "rested" }),
    ];
    expect(conversationItems([], lines).map((i) => [i.kind, i.text])).toEqual([
      ["result", "Input not accepted: busy"],
      ["bye", "rested"],
    ]);
    expect(streamEnded(lines)).toBe("rested");
    expect(streamEnded(lines.slice(0, 3))).toBeNull();
  });

  it("finds the first hole in delivery numbers", () => {
    const at = (...ds: number[]) => ds.map((d) => live(d, null));
    expect(catchUpFrom(at(1, 2, 3))).toBeNull();
    expect(catchUpFrom(at())).toBeNull();
    expect(catchUpFrom(at(1, 2, 5, 6))).toBe(2);
    expect(catchUpFrom(at(4, 5))).toBe(0);
  });

  it("names frames by stream and position", () => {
    expect(frameKey(ev(7, "x", "u", 2))).toBe("e:2:7");
    expect(frameKey({ event: { run: 2 }, turn: {} })).toBeNull();
    expect(frameKey({ transition: { run: 1, seq: 3 } })).toBe("t:1:3");
    expect(frameKey("nope")).toBeNull();
  });
});

const row = (o: Partial<AgentSessionRow> = {}): AgentSessionRow => ({
  sharedWithMe: false,
  namespace: "team",
  name: "fix-login",
  uid: "u1",
  phase: "Running",
  agent: "coder",
  owner: "user:ada",
  workstation: "dev",
  pendingKind: "",
  lastActivity: "",
  spendTokens: "",
  spendCost: "",
  networkText: "",
  mine: true,
  canMarkDone: true,
  canStop: true,
  canResume: false,
  canResumeWhy: "It is already running.",
  canRestart: false,
  canOpenShell: false,
  takesNotes: true,
  needsPerson: false,
  resting: false,
  theirs: false,
  ...o,
});

describe("session verbs", () => {
  it("follows the row's can fields and shows the why of a held one", () => {
    const v = sessionVerbs(row());
    expect(v.map((x) => [x.id, x.enabled, x.why])).toEqual([
      ["done", true, ""],
      ["stop", true, ""],
      ["resume", false, "It is already running."],
      ["restart", false, ""],
      ["rename", true, ""],
      ["delete", true, ""],
    ]);
    expect(v.filter((x) => x.confirm).map((x) => x.id)).toEqual(["rename", "delete"]);
    expect(sessionVerbs(row(), true).some((x) => x.enabled)).toBe(false);
  });

  it.each([
    ["done", ["markSessionDone", "team", "fix-login", "u1"]],
    ["stop", ["stopSession", "team", "fix-login", "u1"]],
    ["resume", ["resumeSession", "team", "fix-login", "u1"]],
    ["restart", ["restartSession", "team", "fix-login", "u1"]],
    ["delete", ["deleteSession", "team", "fix-login", "u1"]],
    ["rename", ["setSessionDisplayName", "team", "fix-login", "u1", "Login fix"]],
  ] as const)("%s calls %j", (id, want) => {
    expect(verbCall(id, row(), "Login fix")).toEqual(want);
  });

  it("is blocked only while a permission request waits", () => {
    expect(sessionBlocked(row({ needsPerson: true, pendingKind: "permission" }))).toBe(true);
    expect(sessionBlocked(row({ needsPerson: true, pendingKind: "question" }))).toBe(false);
    expect(sessionBlocked(row({ needsPerson: false, pendingKind: "permission" }))).toBe(false);
  });
});
