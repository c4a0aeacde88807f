import { describe, expect, it } from "vitest";
import { compareCalls, parseNames, quotedNames, unsentCalls } from "../contract/compare.mjs";
import { isPending, PENDING, SERVED, SHELL, UNCALLED } from "../src/bridge/calls";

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

  describe("every name the core serves has a sender", () => {
    const core = ["getState", "quitApp", "refresh", "showWindow"];
    const base = {
      served: ["getState", "refresh"],
      shell: { quitApp: "the app menu" } as Record<string, string>,
      uncalled: { showWindow: "the shell shows itself" } as Record<string, string>,
      called: new Set(["getState", "refresh"]),
    };
    const cases: { name: string; change: Partial<typeof base>; problems: RegExp[] }[] = [
      { name: "each name sent or listed with its reason", change: {}, problems: [] },
      {
        name: "a served name nobody sends",
        change: { uncalled: {} },
        problems: [/the core serves "showWindow", which neither the page nor the shell calls/],
      },
      {
        name: "listed by the page but never called",
        change: { called: new Set(["getState"]) },
        problems: [/the page lists "refresh" but never calls it/],
      },
      { name: "a shell name without its sender", change: { shell: { quitApp: "" } }, problems: [/"quitApp" is listed as the shell without a reason/] },
      {
        name: "an uncalled name the core no longer serves",
        change: { uncalled: { showWindow: "x", hideWindow: "y" } },
        problems: [/"hideWindow" is listed as uncalled but the core does not serve it/],
      },
      {
        name: "an uncalled name the page calls after all",
        change: { uncalled: { showWindow: "x", refresh: "y" } },
        problems: [/"refresh" is listed as uncalled and as called by the page/],
      },
    ];
    for (const c of cases) {
      it(c.name, () => {
        const got = unsentCalls({ ...base, ...c.change }, core);
        expect(got).toHaveLength(c.problems.length);
        c.problems.forEach((re, i) => expect(got[i]).toMatch(re));
      });
    }

    it("finds the names the page's code quotes", () => {
      const names = quotedNames(['call("openDocs").catch(report);', "run('openDataDir')", "const x = `reloadSessionHistory`; // no word: openThirdPartyNotices"]);
      expect([...names].sort()).toEqual(["openDataDir", "openDocs", "reloadSessionHistory"]);
    });

    it("the page's lists do not overlap", () => {
      for (const name of [...Object.keys(SHELL), ...Object.keys(UNCALLED)]) {
        expect(SERVED as readonly string[]).not.toContain(name);
        expect(isPending(name)).toBe(false);
      }
    });
  });
});
