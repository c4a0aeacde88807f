import { describe, expect, it } from "vitest";
import { checkDraft, fillTemplate, filterRows, groupRows } from "../src/screens/bindingsView";
import type { BindingRow, Bindings } from "../src/state/types";

const words = {
  draftInvalid: "Enter a port from 1 to 65535 on each side.",
  draftTaken: "localhost:{mp} is already used by {holder} on this PC. Pick another port on the right.",
  draftOut: "localhost:{mp} on this PC will reach {ws}:{wp}. Flip the arrow to go the other way.",
  draftIn: "Inside {ws}, 127.0.0.1:{wp} will reach whatever listens on localhost:{mp} on this PC.",
  groupMine: "Your workstations",
  groupShared: "Shared with you",
};

function row(over: Partial<BindingRow>): BindingRow {
  return { key: "team/dev", name: "dev", group: "mine", binding: "dev", class: "running", needsLook: false, ...over } as BindingRow;
}

const doc = { words, idleGroup: "Not connected to this PC", used: { "3000": "api" } } as unknown as Bindings;

describe("fillTemplate", () => {
  it.each([
    ["For {ws}{wp}.", { ws: "dev", wp: ":8080" }, "For dev:8080."],
    ["{mp} {mp}", { mp: 3000 }, "3000 3000"],
    ["in use by {holder}", { holder: "api" }, "in use by api"],
    ["{ws} and {other}", { ws: "dev" }, "dev and {other}"],
    ["{wp} stays", {}, "{wp} stays"],
    ["{ws}", { ws: "$& {wp}" }, "$& {wp}"],
  ])("%s", (t, v, want) => expect(fillTemplate(t, v)).toBe(want));
});

describe("checkDraft", () => {
  const r = row({});
  it("words an outgoing forward, an empty local side taking the remote port", () => {
    expect(checkDraft(doc, r, { remote: "8080", local: "", out: true })).toEqual({
      ok: true,
      sentence: "localhost:8080 on this PC will reach dev:8080. Flip the arrow to go the other way.",
      remote: 8080,
      local: 8080,
    });
  });
  it("names the holder of a used local port, only for outgoing forwards", () => {
    expect(checkDraft(doc, r, { remote: "80", local: "3000", out: true }).sentence).toBe(
      "localhost:3000 is already used by api on this PC. Pick another port on the right.",
    );
    expect(checkDraft(doc, r, { remote: "5432", local: "3000", out: false }).ok).toBe(true);
  });
  it.each(["0", "65536", "x", "-1", "1.5"])("refuses %s", (bad) => {
    const c = checkDraft(doc, r, { remote: bad, local: "", out: true });
    expect(c.ok).toBe(false);
    expect(c.sentence).toBe(words.draftInvalid);
  });
});

describe("rows", () => {
  const rows = [
    row({ key: "a", binding: "a", class: "running" }),
    row({ key: "b", binding: "b", class: "stopped", group: "shared" }),
    row({ key: "c", binding: "", class: "warn", group: "idle", needsLook: true }),
  ];
  it("filters", () => {
    expect(filterRows(rows, "all").map((r) => r.key)).toEqual(["a", "b", "c"]);
    expect(filterRows(rows, "on").map((r) => r.key)).toEqual(["a"]);
    expect(filterRows(rows, "look").map((r) => r.key)).toEqual(["c"]);
  });
  it("groups in order, leaving empty ones out", () => {
    expect(groupRows(doc, rows).map((g) => [g.id, g.title])).toEqual([
      ["mine", "Your workstations"],
      ["shared", "Shared with you"],
      ["idle", "Not connected to this PC"],
    ]);
    expect(groupRows(doc, [rows[0]]).map((g) => g.id)).toEqual(["mine"]);
  });
});
