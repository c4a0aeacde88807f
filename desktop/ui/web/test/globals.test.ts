import { describe, expect, it } from "vitest";
import { railCollapsed, readGlobals } from "../src/bridge/globals";

describe("readGlobals", () => {
  it("counts only the literal true and the two rail words", () => {
    expect(
      readGlobals({
        __qmPlatform: "linux",
        __qmSessionsEnabled: true,
        __qmTerminalsEnabled: "true",
        __qmFilesEnabled: 1,
        __qmRailChoice: "Collapsed",
        __qmTourSeen: true,
      }),
    ).toEqual({
      platform: "linux",
      sessionsEnabled: true,
      terminalsEnabled: false,
      filesEnabled: false,
      railChoice: "auto",
      tourSeen: true,
    });
    expect(readGlobals({}).platform).toBe("");
    expect(readGlobals({ __qmRailChoice: "expanded" }).railChoice).toBe("expanded");
  });
});

describe("railCollapsed", () => {
  const cases = [
    { choice: "auto", width: 1279, want: true },
    { choice: "auto", width: 1280, want: false },
    { choice: "collapsed", width: 1900, want: true },
    { choice: "expanded", width: 800, want: false },
  ] as const;
  for (const c of cases) {
    it(`${c.choice} at ${c.width}px`, () => expect(railCollapsed(c.choice, c.width)).toBe(c.want));
  }
});
