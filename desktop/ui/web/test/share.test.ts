import { describe, expect, it } from "vitest";
import { share } from "../src/bridge/share";
import type { WorkstationRow } from "../src/state/types";
import { rowKey } from "../src/state/types";
// @ts-expect-error plain JavaScript fixtures shared with the screen tests
import { row as fixtureRow } from "../screens/fixtures.mjs";

const row = (o: Partial<WorkstationRow>): WorkstationRow => fixtureRow(o);

describe("pushed documents share unchanged parts", () => {
  const doc = (rows: WorkstationRow[], delivery: number) => ({ delivery, workstations: rows, routes: { terminals: false } });

  it("keeps unchanged rows, lists and records, and replaces changed ones", () => {
    const a = doc([row({ name: "a" }), row({ name: "b" })], 1);
    const b = share(a, JSON.parse(JSON.stringify({ ...a, delivery: 2, workstations: [a.workstations[0], { ...a.workstations[1], statusLabel: "Stopped" }] })));
    expect(b.routes).toBe(a.routes);
    expect(b.workstations[0]).toBe(a.workstations[0]);
    expect(b.workstations[1]).not.toBe(a.workstations[1]);
    expect(b.workstations[1].statusLabel).toBe("Stopped");
    expect(b.workstations[1].deleteConfirm).toBe(a.workstations[1].deleteConfirm);
  });

  it("gives back the held document when nothing changed", () => {
    const a = doc([row({ name: "a" })], 1);
    expect(share(a, JSON.parse(JSON.stringify(a)))).toBe(a);
  });

  it("matches rows by key, so an inserted row leaves the others as they were", () => {
    const a = doc([row({ name: "b" }), row({ name: "c" })], 1);
    const b = share(a, JSON.parse(JSON.stringify(doc([row({ name: "a" }), ...a.workstations], 2))));
    expect(b.workstations[1]).toBe(a.workstations[0]);
    expect(b.workstations[2]).toBe(a.workstations[1]);
  });

  it("never merges two control planes' rows of one name", () => {
    const lab = row({ origin: "lab", name: "dev", statusLabel: "Running" });
    const cloud = row({ origin: "cloud", name: "dev", statusLabel: "Stopped" });
    expect(rowKey(lab)).not.toBe(rowKey(cloud));
    const a = doc([lab, cloud], 1);
    const b = share(a, JSON.parse(JSON.stringify(doc([cloud, lab], 2))));
    expect(b.workstations[0]).toBe(cloud);
    expect(b.workstations[1]).toBe(lab);
  });

  it("a key or a field that went away is a change", () => {
    const a = { x: 1, y: 2 } as Record<string, number>;
    expect(share(a, { x: 1 })).not.toBe(a);
    expect(share([1, 2], [1])).toEqual([1]);
  });
});
