import { describe, expect, it } from "vitest";
import { routeOn, routeTitle, visibleRoutes } from "../src/app/routes";

const flags = (o: Partial<Record<"sessions" | "terminals" | "projects" | "files" | "sharing", boolean>>) => ({
  sessions: false,
  terminals: false,
  projects: false,
  files: false,
  sharing: false,
  ...o,
});
const both = { sessionsEnabled: true, terminalsEnabled: true, filesEnabled: true };

describe("gated routes", () => {
  const cases = [
    { route: "sessions", f: flags({ sessions: true }), g: both, want: true },
    { route: "sessions", f: flags({ sessions: true }), g: { ...both, sessionsEnabled: false }, want: false },
    { route: "sessions", f: flags({}), g: both, want: false },
    { route: "terminals", f: flags({ terminals: true }), g: both, want: true },
    { route: "terminals", f: flags({ terminals: true }), g: { ...both, terminalsEnabled: false }, want: false },
    { route: "projects", f: flags({ projects: true }), g: both, want: false },
    { route: "projects", f: flags({ terminals: true, projects: true }), g: both, want: true },
    { route: "projects", f: flags({ terminals: true }), g: both, want: false },
    { route: "files", f: flags({ files: true }), g: both, want: true },
    { route: "files", f: flags({ files: true }), g: { ...both, filesEnabled: false }, want: false },
    { route: "files", f: flags({}), g: both, want: false },
    { route: "workstations", f: null, g: { sessionsEnabled: false, terminalsEnabled: false, filesEnabled: false }, want: true },
  ] as const;
  for (const c of cases) {
    it(`${c.route} ${JSON.stringify(c.f)} ${JSON.stringify(c.g)}`, () =>
      expect(routeOn(c.route, c.f, c.g)).toBe(c.want));
  }
});

describe("rail", () => {
  it("lists the always-on routes once, without the details route and the settings aliases", () => {
    const ids = visibleRoutes(flags({}), both).map((r) => r.id);
    expect(ids).toEqual([
      "workstations", "credentials", "configs", "bindings", "urls",
      "account", "tools", "troubleshoot", "errors", "settings", "about",
    ]);
  });
  it("titles the settings family alike", () => {
    expect(["settings", "local", "opening-urls", "nodes"].map((r) => routeTitle(r as never))).toEqual(Array(4).fill("Settings"));
    expect(routeTitle("details")).toBe("Workstation details");
    expect(routeTitle("urls")).toBe("Requested URLs");
  });
});
