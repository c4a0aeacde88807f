import { describe, expect, it } from "vitest";
import { CallError } from "../src/bridge/bridge";
import {
  canCreate,
  createRequest,
  draftFromCopy,
  emptyDraft,
  inputBoxState,
  inputLine,
  noteArgs,
  sendUnknown,
  targetOptions,
  withConfigurationDefaults,
  withTarget,
} from "../src/screens/sessionWriteView";

describe("input lines", () => {
  it("sends a turn, with attachments only by id", () => {
    expect(JSON.parse(inputLine("fix it", null))).toEqual({ kind: "turn", text: "fix it" });
    expect(JSON.parse(inputLine("see", null, ["a1", "a2"]))).toEqual({
      kind: "turn",
      text: "see",
      attachments: [{ id: "a1" }, { id: "a2" }],
    });
  });
  it("answers a pending question with its id and run, and ignores a question of id 0", () => {
    expect(JSON.parse(inputLine("yes", { id: 7, run: 2 }))).toEqual({ kind: "turn", text: "yes", answers: 7, answersRun: 2 });
    expect(JSON.parse(inputLine("yes", { id: 0, run: 2 }))).toEqual({ kind: "turn", text: "yes" });
  });
});

describe("the input box", () => {
  const base = { canSend: true, cannotInterrupt: false, pending: null, text: "hi", sending: false, unsure: false };
  const cases = [
    { name: "ready", in: base, want: { off: false, mode: "turn", canSubmit: true, showInterrupt: true, confirmResend: false } },
    {
      name: "off when the session cannot take input",
      in: { ...base, canSend: false, unsure: true },
      want: { off: true, mode: "turn", canSubmit: false, showInterrupt: false, confirmResend: false },
    },
    {
      name: "no interrupt for an agent that cannot be interrupted",
      in: { ...base, cannotInterrupt: true },
      want: { off: false, mode: "turn", canSubmit: true, showInterrupt: false, confirmResend: false },
    },
    {
      name: "answers while a question waits",
      in: { ...base, pending: { id: 3, run: 1 } },
      want: { off: false, mode: "answer", canSubmit: true, showInterrupt: true, confirmResend: false },
    },
    {
      name: "blank text or a send in flight holds the button",
      in: { ...base, text: "  \n", sending: false },
      want: { off: false, mode: "turn", canSubmit: false, showInterrupt: true, confirmResend: false },
    },
    {
      name: "after an unknown fate the next send asks first",
      in: { ...base, unsure: true },
      want: { off: false, mode: "turn", canSubmit: true, showInterrupt: true, confirmResend: true },
    },
  ];
  for (const c of cases) it(c.name, () => expect(inputBoxState(c.in)).toEqual(c.want));

  it("tells the unknown fate by the rejection's reason only", () => {
    expect(sendUnknown(new CallError("The app could not tell…", "SessionSendUnknown"))).toBe(true);
    expect(sendUnknown(new CallError("this session is read-only"))).toBe(false);
    expect(sendUnknown(new Error("SessionSendUnknown"))).toBe(false);
    expect(sendUnknown(null)).toBe(false);
  });
});

describe("notes", () => {
  it("go after a frame's position, or at the end without one", () => {
    expect(noteArgs("team", "s1", "u1", "look", { run: 2, seq: 40 })).toEqual(["team", "s1", "u1", "look", 2, 40]);
    expect(noteArgs("team", "s1", "u1", "look", null)).toEqual(["team", "s1", "u1", "look", 0, 0]);
  });
});

describe("new-session targets", () => {
  const ws = (ns: string, name: string, extra: Record<string, unknown> = {}) => ({
    kind: "Workstation",
    metadata: { namespace: ns, name, uid: `uid-${name}`, ...extra },
  });
  it("lists workstations then pools, sorted, leaving out nameless objects", () => {
    const opts = targetOptions({
      workstations: [ws("team", "b"), ws("team", "a", { origin: "acme" }), { metadata: { name: "x" } }, 7, null],
      pools: [ws("team", "pool-1")],
      poolsError: undefined,
      readers: [],
      defaultNamespace: "",
    });
    expect(opts.map((o) => [o.kind, o.key, o.origin])).toEqual([
      ["workstation", "team/a", "acme"],
      ["workstation", "team/b", ""],
      ["pool", "team/pool-1", ""],
    ]);
    expect(targetOptions(null)).toEqual([]);
  });
  it("aims the draft at one target, clearing the other kind", () => {
    const [pool] = targetOptions({ workstations: [], pools: [ws("ops", "p")], readers: [], defaultNamespace: "" });
    const d = withTarget({ ...emptyDraft("team"), workstation: "w" }, pool);
    expect([d.namespace, d.workstation, d.pool, d.uid]).toEqual(["ops", "", "p", "uid-p"]);
    expect(canCreate(d)).toBe(true);
    expect(canCreate({ ...d, workstation: "w" })).toBe(false);
    expect(canCreate(emptyDraft("team"))).toBe(false);
    expect(canCreate({ ...d, namespace: "" })).toBe(false);
  });
});

describe("defaults and copies", () => {
  it("takes the configuration's values for settings not typed into", () => {
    const d = { ...emptyDraft("team"), model: "mine" };
    const got = withConfigurationDefaults(d, { agent: "coder", model: "big", maxCost: 5, other: "x" }, new Set(["model"]));
    expect([got.agent, got.model, got.maxCost]).toEqual(["coder", "mine", "5"]);
    expect(withConfigurationDefaults(d, null)).toEqual(d);
  });
  it("copies a session's settings and first prompt, not its name", () => {
    const source = {
      kind: "AgentSession",
      metadata: { namespace: "team", name: "old", origin: "acme" },
      spec: { agent: "coder", model: "m", workstationRef: { name: "ws-1" }, prompt: { inline: "from spec" } },
    };
    const withTexts = draftFromCopy(source, {
      texts: { uid: "u", texts: [{ path: "spec.other", text: "no" }, { path: "spec.prompt.inline", text: "from texts" }] },
    });
    expect([withTexts.namespace, withTexts.name, withTexts.workstation, withTexts.agent, withTexts.prompt]).toEqual([
      "team",
      "",
      "ws-1",
      "coder",
      "from texts",
    ]);
    // Texts that could not be copied leave the spec's prompt.
    expect(draftFromCopy(source, {}).prompt).toBe("from spec");
    const pooled = draftFromCopy({ metadata: {}, spec: { workstationPoolRef: { name: "p" } } }, null, "dflt");
    expect([pooled.namespace, pooled.pool, pooled.workstation]).toEqual(["dflt", "p", ""]);
  });
  it("sends every field, trimmed but the prompt", () => {
    const req = createRequest({ ...emptyDraft(" team "), workstation: "w ", prompt: "  keep  ", attachments: ["a1"] });
    expect(Object.keys(req).sort()).toEqual(Object.keys(emptyDraft()).sort());
    expect([req.namespace, req.workstation, req.prompt, req.attachments]).toEqual(["team", "w", "  keep  ", ["a1"]]);
  });
});
