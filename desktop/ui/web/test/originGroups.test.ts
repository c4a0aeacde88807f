import { describe, expect, it } from "vitest";
import { groupsOf } from "../src/screens/originGroupsView";

describe("a control plane's groups", () => {
  const all = {
    hub: { byOrg: { zeta: ["b", "a"], acme: ["developers"], empty: [] }, unreadable: false },
    lab: { byOrg: {}, unreadable: true },
    quiet: { byOrg: null, unreadable: false },
  };
  const cases: [string, ReturnType<typeof groupsOf>][] = [
    ["hub", { kind: "groups", orgs: [{ org: "acme", groups: ["developers"] }, { org: "zeta", groups: ["a", "b"] }] }],
    ["lab", { kind: "unreadable" }],
    ["quiet", { kind: "none" }],
    ["absent", { kind: "none" }],
  ];
  for (const [origin, want] of cases) it(origin, () => expect(groupsOf(all, origin)).toEqual(want));
});
