import { describe, expect, it } from "vitest";
import { cleanPath, entryOf, entryRoute, folderOf, homeOf } from "../src/screens/lookupView";

describe("typed paths for the files lookup", () => {
  const cases: [string, string, string | null][] = [
    ["~", "/home/dev", "/home/dev"],
    ["~/project/", "/home/dev", "/home/dev/project"],
    ["  /etc//hosts  ", "", "/etc/hosts"],
    ["/home/dev/./a/../b", "", "/home/dev/b"],
    ["/../..", "", "/"],
    ["~other/x", "/home/dev", null],
    ["~/x", "", null],
    ["project/main.go", "/home/dev", null],
  ];
  for (const [typed, home, want] of cases) {
    it(`${JSON.stringify(typed)} with home ${JSON.stringify(home)}`, () => expect(cleanPath(typed, home)).toBe(want));
  }

  it("asks the lookup about the root with its slash and escapes the rest", () => {
    expect(entryRoute("/")).toBe("/fs/");
    expect(entryRoute("/home/u/a b;c")).toBe("/fs/home/u/a%20b%3Bc");
  });
});

describe("lookup answers", () => {
  it("reads the home folder only from a good /info answer", () => {
    expect(homeOf({ status: 200, body: '{"home":"/home/dev","user":"dev"}' })).toBe("/home/dev");
    expect(homeOf({ status: 200, body: '{"home":"relative"}' })).toBe("");
    expect(homeOf({ status: 200, body: "not json" })).toBe("");
    expect(homeOf({ status: 500, body: '{"home":"/home/dev"}' })).toBe("");
  });

  const multistatus = (href: string, extra = "") =>
    `<?xml version="1.0"?><D:multistatus xmlns:D="DAV:"><D:response><D:href>${href}</D:href>${extra}</D:response></D:multistatus>`;
  const cases = [
    { name: "a folder by its trailing slash", a: { status: 207, body: multistatus("/home/dev/project/") }, path: "/home/dev/project", kind: "folder", opens: "/home/dev/project" },
    {
      name: "a folder by its resource type",
      a: { status: 207, body: multistatus("/srv/data", "<D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop></D:propstat>") },
      path: "/srv/data",
      kind: "folder",
      opens: "/srv/data",
    },
    { name: "a file opens its folder", a: { status: 207, body: multistatus("/home/dev/project/main.go") }, path: "/home/dev/project/main.go", kind: "file", opens: "/home/dev/project" },
    { name: "a file at the root opens the root", a: { status: 207, body: multistatus("/notes.txt") }, path: "/notes.txt", kind: "file", opens: "/" },
    { name: "a missing entry says the workstation's first line", a: { status: 404, body: "Not Found\nmore" }, path: "/x", kind: "missing", opens: "" },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const e = entryOf(c.a, c.path);
      expect(e.kind).toBe(c.kind);
      expect(folderOf(e)).toBe(c.opens);
    });
  }

  it("words a refusal without a body by its status", () => {
    expect(entryOf({ status: 403, body: "  " }, "/root")).toEqual({ kind: "missing", message: "The workstation answered 403." });
  });
});
