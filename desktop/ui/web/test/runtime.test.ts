import { describe, expect, it } from "vitest";
import {
  addFolders,
  canConfirmRemoval,
  draftOf,
  removeFolder,
  runtimeClaimed,
  type SelfRemovalDialog,
  switchVolume,
  toolLines,
} from "../src/screens/runtimeView";

const dialog = (o: Partial<SelfRemovalDialog> = {}): SelfRemovalDialog => ({
  kind: "reset",
  plan: "remove ~/.quarrymint\nPlan hash: 0123456789ab",
  hash: "0123456789ab",
  title: "Reset Quarrymint?",
  sentence: "",
  confirmLabel: "Reset",
  confirmText: "",
  adminNote: "",
  afterNote: "",
  ...o,
});

describe("canConfirmRemoval", () => {
  const cases = [
    { name: "no dialog", d: null, typed: "", want: false },
    { name: "no word asked", d: dialog(), typed: "", want: true },
    { name: "word not typed", d: dialog({ confirmText: "RESET" }), typed: "", want: false },
    { name: "word typed in the wrong case", d: dialog({ confirmText: "RESET" }), typed: "reset", want: false },
    { name: "word typed", d: dialog({ confirmText: "RESET" }), typed: "RESET", want: true },
    { name: "no hash", d: dialog({ hash: "" }), typed: "", want: false },
  ];
  for (const c of cases) it(c.name, () => expect(canConfirmRemoval(c.d, c.typed)).toBe(c.want));
});

describe("toolLines", () => {
  const catalog = [
    { key: "docker", name: "Docker", appOnly: false },
    { key: "helm", name: "Helm", appOnly: false },
    { key: "kind", name: "kind", appOnly: false },
  ];
  it("prefers the readings, then the kept versions, else not read", () => {
    const lines = toolLines(catalog, { docker: { text: "27.1.1", installed: true } }, { helm: "" });
    expect(lines.map((l) => [l.key, l.text, l.installed, l.read])).toEqual([
      ["docker", "27.1.1", true, true],
      ["helm", "Not installed", false, true],
      ["kind", "", false, false],
    ]);
  });
  it("keeps the catalogue's order and nothing else", () => {
    expect(toolLines(null, null, null)).toEqual([]);
    expect(toolLines(catalog, { lima: { text: "1", installed: true } }, null).map((l) => l.key)).toEqual([
      "docker",
      "helm",
      "kind",
    ]);
  });
});

describe("share drafts", () => {
  const panel = {
    standard: [
      { name: "users", label: "/Users", hint: "", on: true },
      { name: "tmp", label: "/tmp", hint: "", on: false },
    ],
    added: [{ hostPath: "/src", guestPath: "/src", writable: true, detail: "" }],
  } as never;
  it("starts from what the panel shows and edits it", () => {
    let d = draftOf(panel);
    expect(d).toEqual({ standard: ["users"], added: [{ hostPath: "/src", guestPath: "/src", writable: true }] });
    d = switchVolume(d, "tmp", true);
    d = switchVolume(d, "users", false);
    expect(d.standard).toEqual(["tmp"]);
    d = addFolders(d, [
      { hostPath: "/src", guestPath: "/src", writable: true },
      { hostPath: "/data", guestPath: "/data", writable: true },
      { hostPath: "/data", guestPath: "/data", writable: true },
    ]);
    expect(d.added.map((f) => f.hostPath)).toEqual(["/src", "/data"]);
    expect(removeFolder(d, "/src").added.map((f) => f.hostPath)).toEqual(["/data"]);
  });
});

describe("runtimeClaimed", () => {
  it("holds while any runtime verb or Docker change runs", () => {
    expect(runtimeClaimed(null)).toBe(false);
    expect(runtimeClaimed({ diagnostics: true })).toBe(false);
    for (const k of ["localRuntime", "dockerRepair", "dockerContext"]) expect(runtimeClaimed({ [k]: true })).toBe(true);
  });
});
