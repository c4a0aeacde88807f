import { describe, expect, it } from "vitest";
import { filterRows, groupRows } from "../src/screens/fleetView";
import { callFor, copyRequest, menuButtons, powerButtons, rowBusy } from "../src/screens/rowActions";
import type { SourceReply } from "../src/screens/workstationFile";
import { identityOf, sourceFile, templatesOf } from "../src/screens/workstationFile";
import type { WorkstationRow } from "../src/state/types";
// @ts-expect-error plain JavaScript fixtures shared with the screen tests
import { row as fixtureRow } from "../screens/fixtures.mjs";

const row = (o: Partial<WorkstationRow>): WorkstationRow => fixtureRow(o);

describe("row calls", () => {
  const r = row({ namespace: "team", name: "dev" });
  const cases: { kind: Parameters<typeof callFor>[0]; row: WorkstationRow; want: unknown[] }[] = [
    { kind: "start", row: r, want: ["startWorkstation", "team", "dev"] },
    { kind: "stop", row: r, want: ["stopWorkstation", "team", "dev"] },
    { kind: "restart", row: r, want: ["restartWorkstation", "team", "dev"] },
    { kind: "shell", row: r, want: ["openShell", "team", "dev"] },
    { kind: "editor", row: r, want: ["openEditor", "team", "dev"] },
    { kind: "delete", row: r, want: ["deleteWorkstation", "team", "dev"] },
    {
      kind: "delete",
      row: row({ namespace: "local", name: "local-runtime", isRuntime: true, deleteAction: { id: "deleteLocalRuntime", label: "Delete" } }),
      want: ["deleteLocalRuntime"],
    },
  ];
  for (const c of cases) {
    it(`${c.kind} ${c.row.name}`, () => expect(callFor(c.kind, c.row)).toEqual(c.want));
  }
  it("copies with the source's namespace", () =>
    expect(copyRequest(r, "dev-2")).toEqual({ namespace: "team", source: "dev", name: "dev-2" }));
});

describe("offered buttons follow the core's permissions", () => {
  it("shows only permitted power verbs, in order", () => {
    const kinds = (x: WorkstationRow) => powerButtons(x).map((b) => b.kind);
    expect(kinds(row({ canStart: true, canStop: false, canRestart: false }))).toEqual(["start"]);
    expect(kinds(row({ canStart: false, canStop: true, canRestart: true }))).toEqual(["stop", "restart"]);
    expect(kinds(row({ canStart: false, canStop: false, canRestart: false }))).toEqual([]);
  });
  it("never offers a duplicate of the local runtime and drops unlabelled actions", () => {
    expect(menuButtons(row({ isRuntime: true, canDuplicate: true })).map((b) => b.kind)).toEqual(["delete"]);
    expect(menuButtons(row({ deleteAction: { id: "", label: "" } })).map((b) => b.kind)).toEqual(["duplicate"]);
  });
  it("reads busy from the row flag or the busy map", () => {
    expect(rowBusy(row({ busy: false }), null)).toBe(false);
    expect(rowBusy(row({ busy: true }), null)).toBe(true);
    expect(rowBusy(row({ namespace: "a", name: "b" }), { "a/b": true })).toBe(true);
    expect(rowBusy(row({ namespace: "a", name: "b" }), { "editor:a/b": true })).toBe(false);
  });
});

describe("tabs and grouping", () => {
  const rows = [
    row({ name: "a", where: "This device", statusLabel: "Stopped", statusClass: "stopped", providerLabel: "Lima", namespace: "x" }),
    row({ name: "b", where: "Cloud", statusLabel: "Running", statusClass: "running", providerLabel: "", namespace: "y" }),
    row({ name: "c", where: "", statusLabel: "Failed", statusClass: "error", providerLabel: "AWS", namespace: "x" }),
  ];
  it("splits this device from the rest", () => {
    expect(filterRows(rows, "local").map((r) => r.name)).toEqual(["a"]);
    expect(filterRows(rows, "cloud").map((r) => r.name)).toEqual(["b", "c"]);
    expect(filterRows(rows, "all")).toHaveLength(3);
  });
  const cases = [
    { g: "none", want: [["", ["a", "b", "c"]]] },
    { g: "status", want: [["Failed", ["c"]], ["Running", ["b"]], ["Stopped", ["a"]]] },
    { g: "provider", want: [["AWS", ["c"]], ["Lima", ["a"]], ["", ["b"]]] },
    { g: "namespace", want: [["x", ["a", "c"]], ["y", ["b"]]] },
  ] as const;
  for (const c of cases) {
    it(`groups by ${c.g}`, () =>
      expect(groupRows(rows, c.g).map((g) => [g.key, g.rows.map((r) => r.name)])).toEqual(c.want));
  }
  it("gives no group for no rows", () => expect(groupRows([], "none")).toEqual([]));
});

describe("identity of a picked file", () => {
  const cases: { name: string; text: string; want: { name: string; namespace: string } }[] = [
    { name: "plain", text: "metadata:\n  name: dev\n  namespace: team\n", want: { name: "dev", namespace: "team" } },
    { name: "second document", text: "# c\n---\nkind: W\nmetadata:\n  name: b\n", want: { name: "b", namespace: "" } },
    { name: "not YAML", text: "{{{", want: { name: "", namespace: "" } },
    { name: "non-text name", text: "metadata:\n  name: 12\n", want: { name: "", namespace: "" } },
    { name: "alias bomb", text: "a: &a [x,x,x,x,x,x,x,x,x]\nb: &b [*a,*a,*a,*a,*a,*a,*a,*a,*a]\nc: &c [*b,*b,*b,*b,*b,*b,*b,*b,*b]\nd: &d [*c,*c,*c,*c,*c,*c,*c,*c,*c]\nmetadata:\n  name: x\n", want: { name: "", namespace: "" } },
  ];
  for (const c of cases) it(c.name, () => expect(identityOf(c.text)).toEqual(c.want));
});

describe("a workstation's file and the templates", () => {
  const sourceCases: { name: string; reply: SourceReply | null; want: { text?: RegExp; error: string } }[] = [
    {
      name: "the object as YAML, nested members kept",
      reply: { ok: true, object: { kind: "Workstation", metadata: { name: "dev", namespace: "team" }, spec: { ports: [8080] } } },
      want: { text: /^kind: Workstation\nmetadata:\n  name: dev\n  namespace: team\nspec:\n  ports:\n    - 8080\n$/, error: "" },
    },
    { name: "a failed read says why", reply: { ok: false, error: "workstation team/dev not found" }, want: { error: "workstation team/dev not found" } },
    { name: "a failed read without a reason", reply: { ok: false }, want: { error: "The workstation's source could not be read." } },
    { name: "no reply at all", reply: null, want: { error: "The workstation's source could not be read." } },
    { name: "read but empty", reply: { ok: true }, want: { error: "The workstation's source is empty." } },
  ];
  for (const c of sourceCases) {
    it(c.name, () => {
      const got = sourceFile(c.reply);
      expect(got.error).toBe(c.want.error);
      if (c.want.text) expect(got.text).toMatch(c.want.text);
      else expect(got.text).toBe("");
    });
  }

  it("a long line stays one line, so the file applies as it was read", () => {
    const long = "x".repeat(300);
    expect(sourceFile({ ok: true, object: { spec: { script: long } } }).text).toBe(`spec:\n  script: ${long}\n`);
  });

  it("lists templates by name and drops broken entries", () => {
    expect(
      templatesOf({ items: [{ name: "web", file: "a", object: {} }, { name: "", file: "b" }, { name: "api", file: "c" }, null, { name: "x" }] }),
    ).toEqual([
      { name: "api", file: "c" },
      { name: "web", file: "a" },
    ]);
    expect(templatesOf({ items: null })).toEqual([]);
    expect(templatesOf(null)).toEqual([]);
  });
});
