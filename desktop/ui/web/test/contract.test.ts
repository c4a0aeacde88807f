import { describe, expect, it } from "vitest";
import { compareCalls, parseNames } from "../contract/compare.mjs";
import { isPending, PENDING, SERVED } from "../src/bridge/calls";

describe("call contract", () => {
  const core = ["getState", "refresh", "startWorkstation"];
  const cases: { name: string; served: string[]; pending: Record<string, string>; problems: RegExp[] }[] = [
    { name: "every called name served", served: ["getState", "refresh"], pending: {}, problems: [] },
    {
      name: "a called name the core does not serve",
      served: ["getState", "setRailCollapsed"],
      pending: {},
      problems: [/the page calls "setRailCollapsed", which the core does not serve/],
    },
    { name: "listed as pending with its feature", served: ["getState"], pending: { setRailCollapsed: "view preferences" }, problems: [] },
    { name: "pending without a feature", served: [], pending: { routeShown: " " }, problems: [/names no feature/] },
    {
      name: "pending but served already",
      served: [],
      pending: { refresh: "fleet reads" },
      problems: [/"refresh" is served by the core now/],
    },
    {
      name: "served and pending at once",
      served: ["getState"],
      pending: { getState: "x" },
      problems: [/both as served and as pending/, /served by the core now/],
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const got = compareCalls({ served: c.served, pending: c.pending }, core);
      expect(got).toHaveLength(c.problems.length);
      c.problems.forEach((re, i) => expect(got[i]).toMatch(re));
    });
  }

  it("reads the program's list, one name a line", () =>
    expect(parseNames("getState\n\nrefresh\r\n")).toEqual(["getState", "refresh"]));

  it("the page's list names each call once", () => {
    expect(new Set(SERVED).size).toBe(SERVED.length);
    for (const name of SERVED) expect(isPending(name)).toBe(false);
    for (const name of Object.keys(PENDING)) expect(isPending(name)).toBe(true);
    expect(isPending("toString")).toBe(false);
  });
});
