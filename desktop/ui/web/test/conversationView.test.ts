import { describe, expect, it } from "vitest";
import { conversationItems, conversationViewOf, drawnItems, stampText, TOOL_LINE_MAX, toolLine } from "../src/screens/conversationView";

const ev = (seq: number, update: string, extra: Record<string, unknown>) => ({ event: { run: 1, seq, update, ...extra } });
const say = (seq: number, update: string, text: string) => ev(seq, update, { content: { type: "text", text } });
const tool = (seq: number, title: string, extra: Record<string, unknown> = {}) => ev(seq, "tool_call", { title, ...extra });

// One of everything a conversation can hold, in order.
const history = [
  say(1, "user_message_chunk", "Fix the login"),
  say(2, "agent_thought_chunk", "thinking"),
  tool(3, "Read auth.go", { rawInput: { path: "auth.go" } }),
  tool(4, "Run tests\nwith -race"),
  say(5, "agent_message", "Done."),
  { transition: { run: 1, seq: 6, lifecycle: "idle" } },
  { note: { text: "Checked by Ada" } },
  tool(7, "Edit auth.go"),
  { gap: { cause: "reconnect" } },
];
const items = conversationItems(history, []);
const shape = (view: Parameters<typeof drawnItems>[1]) =>
  drawnItems(items, view).map((d) => (d.group ? `${d.text}[${d.group.map((g) => g.text).join("|")}]` : `${d.kind}:${d.text}`));

describe("conversation view", () => {
  it.each([
    [
      "everything",
      "short",
      ["event:Fix the login", "event:thinking", "event:Read auth.go", "event:Run tests", "event:Done.", "transition:Session idle", "note:Checked by Ada", "event:Edit auth.go", "gap:Some messages were missed (reconnect)."],
    ],
    ["messages", "short", ["event:Fix the login", "event:Done.", "note:Checked by Ada", "gap:Some messages were missed (reconnect)."]],
    ["people", "full", ["event:Fix the login", "note:Checked by Ada"]],
    // Consecutive steps fold into one line; a lone step stays itself.
    [
      "everything",
      "grouped",
      ["event:Fix the login", "event:thinking", "2 tool steps[Read auth.go|Run tests]", "event:Done.", "transition:Session idle", "note:Checked by Ada", "event:Edit auth.go", "gap:Some messages were missed (reconnect)."],
    ],
  ] as const)("shows %s with %s tool detail", (showMode, toolLevel, want) => {
    expect(shape({ showMode, toolLevel })).toEqual(want);
  });

  it("gives a tool step one line, all its lines, or its members too", () => {
    const step = (toolLevel: "short" | "verbose" | "full") => drawnItems(items, { showMode: "everything", toolLevel }).filter((d) => d.update === "tool_call");
    expect(step("short").map((d) => [d.text, d.detail])).toEqual([
      ["Read auth.go", undefined],
      ["Run tests", undefined],
      ["Edit auth.go", undefined],
    ]);
    expect(step("verbose")[1].text).toBe("Run tests\nwith -race");
    expect(step("verbose")[0].detail).toBeUndefined();
    expect(JSON.parse(step("full")[0].detail ?? "null")).toEqual({ rawInput: { path: "auth.go" } });
    expect(step("full")[2].detail).toBeUndefined();
  });

  it("cuts a long tool line by characters, not bytes", () => {
    const long = "é".repeat(TOOL_LINE_MAX + 5);
    const cut = toolLine(long);
    expect([...cut].length).toBe(TOOL_LINE_MAX);
    expect(cut.endsWith("…")).toBe(true);
    expect(toolLine("\n  ls -la  \nmore")).toBe("ls -la");
  });

  it("reads unknown or missing choices as the defaults", () => {
    expect(conversationViewOf(null)).toEqual({ timestamps: "relative", toolLevel: "short", showMode: "everything" });
    expect(conversationViewOf({ sessionTimestamps: "absolute", sessionToolLevel: "loud", sessionShowMode: "people" })).toEqual({
      timestamps: "absolute",
      toolLevel: "short",
      showMode: "people",
    });
  });
});

describe("line times", () => {
  const now = new Date(2026, 11, 17, 12, 0, 0).getTime();
  it.each([
    ["off", now - 5_000, ""],
    ["relative", undefined, ""],
    ["relative", now - 5_000, "just now"],
    ["relative", now + 60_000, "just now"],
    ["relative", now - 5 * 60_000, "5 min ago"],
    ["relative", now - 3 * 3_600_000, "3 h ago"],
    ["relative", now - 50 * 3_600_000, "2 d ago"],
    ["absolute", new Date(2026, 11, 17, 9, 5, 7).getTime(), "09:05:07"],
    ["absolute", new Date(2026, 11, 16, 23, 59, 0).getTime(), "2026-12-16 23:59:00"],
  ] as const)("%s of %s", (mode, at, want) => {
    expect(stampText(at, mode, now)).toBe(want);
  });

  it("takes a frame's own time, else when its line arrived", () => {
    const t = Date.UTC(2026, 0, 2, 3, 4, 5);
    const got = conversationItems(
      [
        ev(1, "agent_message", { text: "a", time: "2026-01-02T03:04:05Z" }),
        ev(2, "agent_message", { text: "b", at: t / 1000 }),
        ev(3, "agent_message", { text: "c", time: "not a time" }),
      ],
      [
        { delivery: 1, line: { v: 1, kind: "frame", frame: ev(4, "agent_message", { text: "d" }) }, at: 42 },
        { delivery: 2, line: { v: 1, kind: "frame", frame: ev(5, "agent_message", { text: "e", timestamp: t }) }, at: 43 },
        { delivery: 3, line: { v: 1, kind: "bye", reason: "rested" }, at: 44 },
      ],
    );
    expect(got.map((i) => i.at)).toEqual([t, t, undefined, 42, t, 44]);
  });
});
